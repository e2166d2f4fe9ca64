#include "platform/console.h"

#include <windows.h>

#include <algorithm>

#include "platform/console_chunks.h"
#include "platform/os_error.h"
#include "platform/win32/wide.h"
#include "support/text.h"

namespace quillet::platform {

namespace {

HANDLE handle_of(StdStream stream) {
  return GetStdHandle(stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool is_console(HANDLE handle) {
  DWORD mode;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

std::string failed_write(StdStream stream) {
  return stream == StdStream::Out ? "Failed to write to standard output" : "Failed to write to standard error";
}

Status write_console(HANDLE handle, std::string_view text) {
  const std::u16string wide = utf8_to_utf16(text);
  std::u16string_view rest(wide);
  while (!rest.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(console_chunk_length(rest));
    if (!WriteConsoleW(handle, rest.data(), chunk, &written, nullptr)) return last_os_error();
    if (written == 0) return Error("failed to write whole buffer");
    rest.remove_prefix(written);
  }
  return Status::success();
}

Status write_file(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 30));
    if (!WriteFile(handle, text.data(), chunk, &written, nullptr)) return last_os_error();
    if (written == 0) return Error("failed to write whole buffer");
    text.remove_prefix(written);
  }
  return Status::success();
}

}  // namespace

Status write_stream(StdStream stream, std::string_view text) {
  const HANDLE handle = handle_of(stream);
  // A process started without this stream has nowhere to write it; that is how it
  // was started, not a lost result.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return Status::success();
  // A name that a message quotes may hold a lone surrogate (WTF-8, as Windows names
  // may); a reader of a file or pipe expects UTF-8, and a console shows no half
  // characters either: both get U+FFFD in its place.
  std::string replaced;
  if (!is_valid_utf8(text)) {
    replaced = wtf8_to_utf8_lossy(text);
    text = replaced;
  }
  Status written = is_console(handle) ? write_console(handle, text) : write_file(handle, text);
  if (!written) return std::move(written).error().context(failed_write(stream));
  return Status::success();
}

void write_stream_ignoring_failure(StdStream stream, std::string_view text) {
  static_cast<void>(write_stream(stream, text));
}

// A pipe whose reader has closed fails writes with ERROR_NO_DATA ("The pipe is being
// closed") or ERROR_BROKEN_PIPE; Wine, writing to a host pipe without a reader,
// answers ERROR_PIPE_NOT_CONNECTED ("No process is on the other end of the pipe").
bool is_closed_stream(const Error& error) {
  const std::optional<int> code = error.os_code();
  return code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED;
}

void restore_closed_pipe_default() {}

bool is_terminal(StdStream stream) { return is_console(handle_of(stream)); }

std::optional<size_t> console_columns(StdStream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(handle_of(stream), &info)) return std::nullopt;
  const int window = info.srWindow.Right - info.srWindow.Left + 1;
  const int columns = std::min<int>(window, info.dwSize.X);
  if (columns <= 0) return std::nullopt;
  return static_cast<size_t>(columns);
}

EscapeSequences::EscapeSequences(StdStream stream) : stream_(stream) {
  DWORD mode;
  if (!GetConsoleMode(handle_of(stream), &mode)) return;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) {
    enabled_ = true;
    return;
  }
  enabled_ = SetConsoleMode(handle_of(stream), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  restore_ = enabled_;
  previous_mode_ = mode;
}

EscapeSequences::~EscapeSequences() {
  if (restore_) SetConsoleMode(handle_of(stream_), static_cast<DWORD>(previous_mode_));
}

}  // namespace quillet::platform
