#include "platform/process.h"

#include <windows.h>

#include "platform/os_error.h"
#include "platform/win32/growing_buffer.h"
#include "platform/win32/wide.h"
#include "platform/windows_command_line.h"

namespace quillet::platform {

std::vector<std::string> process_arguments(int, char**) {
  // The C runtime's argv is in the ANSI code page; the UTF-16 command line is not.
  // WTF-8 keeps each unit, so that a forwarded argument reaches the child as it came.
  const wchar_t* line = GetCommandLineW();
  const std::wstring_view view(line);
  const std::vector<std::u16string> split = split_windows_command_line(
      std::u16string_view(reinterpret_cast<const char16_t*>(view.data()), view.size()));
  std::vector<std::string> args;
  args.reserve(split.size());
  for (const std::u16string& arg : split) args.push_back(utf16_to_wtf8(arg));
  return args;
}

Result<std::string> executable_path() {
  Result<std::wstring> path =
      fill_growing_buffer([](wchar_t* buffer, DWORD size) { return GetModuleFileNameW(nullptr, buffer, size); });
  if (!path) return std::move(path).error();
  return narrow(*path);
}

Result<FileIdentity> executable_identity() {
  // Windows gives a process no handle to its own image file, so the module's path
  // is opened once more.
  Result<std::string> path = executable_path();
  if (!path) return std::move(path).error();
  Result<FileInfo> info = file_info(*path);
  if (!info) return std::move(info).error();
  return info->identity;
}

void exit_process(uint32_t code) { ExitProcess(code); }

}  // namespace quillet::platform
