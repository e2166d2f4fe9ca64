#include "platform/path.h"

#include <unistd.h>

#include <filesystem>

#include "platform/os_error.h"

namespace quillet::platform {

const std::string_view kToolchainProgram = "bin/quillet";

bool is_path_separator(char c) { return c == '/'; }

bool path_is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string file_name_key(std::string_view name) { return std::string(name); }

std::string path_join(std::string_view base, std::string_view rest) {
  if (path_is_absolute(rest) || base.empty()) return std::string(rest);
  std::string joined(base);
  if (joined.back() != '/') joined += '/';
  joined += rest;
  return joined;
}

namespace {

// The length of `path` without trailing separators (a lone "/" stays).
size_t trimmed_length(std::string_view path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  return end;
}

}  // namespace

std::string path_parent(std::string_view path) {
  path = path.substr(0, trimmed_length(path));
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path == "/") return "";
  if (slash == 0) return "/";
  return std::string(path.substr(0, trimmed_length(path.substr(0, slash))));
}

std::string path_file_name(std::string_view path) {
  path = path.substr(0, trimmed_length(path));
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Result<std::string> absolute_path(std::string_view path) {
  if (path.empty()) return Error("cannot make an empty path absolute");
  std::filesystem::path absolute(path);
  if (!absolute.is_absolute()) {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error) return os_error(error.value());
    absolute = current / absolute;
  }
  std::string normal = absolute.lexically_normal().string();
  // "a/b/" normalises to "a/b/"; a path to a file carries no trailing separator.
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

}  // namespace quillet::platform
