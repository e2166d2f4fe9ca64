#include "platform/path.h"

#include <windows.h>

#include "platform/os_error.h"
#include "platform/win32/growing_buffer.h"
#include "platform/win32/name_case.h"
#include "platform/win32/wide.h"
#include "support/text.h"

namespace quillet::platform {

const std::string_view kToolchainProgram = "bin\\quillet.exe";

// "Naming Files, Paths, and Namespaces" lists '"' among the reserved characters
// (learn.microsoft.com/windows/win32/fileio/naming-a-file).
const bool kPathsNeverHoldQuotes = true;

const PathStyle kPathStyle = PathStyle::windows;

bool is_path_separator(char c) { return c == '\\' || c == '/'; }

namespace {

bool has_drive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

bool is_unc(std::string_view path) {
  return path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1]);
}

// The length of `count` components of `path` from `start`, each with the separator
// after it.
size_t skip_components(std::string_view path, size_t start, int count) {
  size_t i = start;
  for (int part = 0; part < count && i < path.size(); ++part) {
    while (i < path.size() && !is_path_separator(path[i])) ++i;
    if (i < path.size()) ++i;
  }
  return i;
}

// "\\?\" or "\\.\": a device path, the form GetFinalPathNameByHandleW answers with.
bool is_device_path(std::string_view path) {
  return path.size() >= 4 && is_unc(path) && (path[2] == '?' || path[2] == '.') && is_path_separator(path[3]);
}

bool starts_with_unc_component(std::string_view path) {
  return path.size() >= 4 && ascii_lower(path.substr(0, 3)) == "unc" && is_path_separator(path[3]);
}

// The length of the prefix that no parent operation removes: "C:\", "C:", "\",
// "\\server\share\", and of a device path the part that names the volume:
// "\\?\C:\", "\\?\UNC\server\share\" or "\\?\Volume{GUID}\" ("Naming Files, Paths,
// and Namespaces", learn.microsoft.com/windows/win32/fileio/naming-a-file). Read as
// a server and a share, "\\?\UNC\server\share\x" would have "\\?\UNC\server" for an
// ancestor, which is no directory.
size_t root_length(std::string_view path) {
  if (is_device_path(path)) {
    const std::string_view rest = path.substr(4);
    if (has_drive(rest)) return 4 + (rest.size() >= 3 && is_path_separator(rest[2]) ? 3 : 2);
    if (starts_with_unc_component(rest)) return skip_components(path, 8, 2);
    return skip_components(path, 4, 1);
  }
  if (is_unc(path)) return skip_components(path, 2, 2);
  if (has_drive(path)) return path.size() >= 3 && is_path_separator(path[2]) ? 3 : 2;
  return !path.empty() && is_path_separator(path[0]) ? 1 : 0;
}

}  // namespace

bool path_is_absolute(std::string_view path) {
  return is_unc(path) || (has_drive(path) && path.size() >= 3 && is_path_separator(path[2]));
}

std::string file_name_key(std::string_view name) { return ascii_lower(name); }

std::string name_case_key(std::string_view name) {
  return utf16_to_utf8_lossy(upper_case_name(utf8_to_utf16(name)));
}

std::string path_join(std::string_view base, std::string_view rest) {
  if (base.empty() || path_is_absolute(rest) || has_drive(rest)) return std::string(rest);
  if (!rest.empty() && is_path_separator(rest[0])) {
    // Rooted but without a drive: it keeps the drive of the base.
    return std::string(base.substr(0, has_drive(base) ? 2 : 0)) + std::string(rest);
  }
  std::string joined(base);
  if (!is_path_separator(joined.back()) && !(joined.size() == 2 && has_drive(joined))) joined += '\\';
  joined += rest;
  return joined;
}

std::string path_parent(std::string_view path) {
  const size_t root = root_length(path);
  size_t end = path.size();
  while (end > root && is_path_separator(path[end - 1])) --end;
  if (end <= root) return "";
  while (end > root && !is_path_separator(path[end - 1])) --end;
  while (end > root && is_path_separator(path[end - 1])) --end;
  if (end == 0) return "";
  return std::string(path.substr(0, end));
}

std::string path_file_name(std::string_view path) {
  const size_t root = root_length(path);
  size_t end = path.size();
  while (end > root && is_path_separator(path[end - 1])) --end;
  size_t start = end;
  while (start > root && !is_path_separator(path[start - 1])) --start;
  return std::string(path.substr(start, end - start));
}

Result<std::string> current_directory() {
  Result<std::wstring> current =
      fill_growing_buffer([](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); });
  if (!current) return std::move(current).error();
  return narrow(*current);
}

Result<std::string> absolute_path(std::string_view path) {
  if (path.empty()) return Error("cannot make an empty path absolute");
  const std::wstring wide = widen(path);
  Result<std::wstring> full = fill_growing_buffer(
      [&](wchar_t* buffer, DWORD size) { return GetFullPathNameW(wide.c_str(), size, buffer, nullptr); });
  if (!full) return std::move(full).error();
  return narrow(*full);
}

}  // namespace quillet::platform
