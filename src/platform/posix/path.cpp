#include "platform/path.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/os_error.h"
#include "support/text.h"

namespace quillet::platform {

const std::string_view kToolchainProgram = "bin/quillet";

const bool kPathsNeverHoldQuotes = false;

const PathStyle kPathStyle = PathStyle::posix;

bool is_path_separator(char c) { return c == '/'; }

bool path_is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string file_name_key(std::string_view name) { return std::string(name); }

std::string name_case_key(std::string_view name) { return ascii_lower(name); }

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

Result<std::string> current_directory() {
  std::string buffer(256, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return last_os_error();
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(buffer.find('\0'));
  return buffer;
}

// By hand rather than through std::filesystem, whose library brings locale and
// memory-resource initializers into every start of the program, forwarding's included.
Result<std::string> absolute_path(std::string_view path) {
  if (path.empty()) return Error("cannot make an empty path absolute");
  std::string joined;
  if (!path_is_absolute(path)) {
    Result<std::string> current = current_directory();
    if (!current) return current;
    joined = path_join(*current, path);
    path = joined;
  }
  std::vector<std::string_view> components;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      // The parent of the root is the root.
      if (!components.empty()) components.pop_back();
      continue;
    }
    components.push_back(component);
  }
  std::string normal;
  for (const std::string_view component : components) {
    normal += '/';
    normal += component;
  }
  return normal.empty() ? std::string("/") : normal;
}

}  // namespace quillet::platform
