// The standard output and error streams.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "support/result.h"

namespace quillet::platform {

enum class StdStream { Out, Err };

// Writes UTF-8 text. A Windows console receives it through WriteConsoleW so that
// non-ASCII text shows; a redirected stream receives the bytes. On Windows, where
// text is WTF-8, each lone surrogate reaches either as U+FFFD, so that the reader
// gets Unicode; POSIX writes the bytes as they are, as its names are. A write
// that fails is "Failed to write to standard output" (or "standard error") over the
// system's error.
Status write_stream(StdStream stream, std::string_view text);

// Writes as write_stream does, for a text whose exit code is settled whatever becomes
// of it (a help page, a parse error, the error report): a failure is ignored, and a
// reader that went away does not end the process by SIGPIPE either.
void write_stream_ignoring_failure(StdStream stream, std::string_view text);

// Whether `error`, returned by write_stream, says that the stream's reader went away
// (a pipe closed at the other end, as `quillet toolchain list | head -1` closes it).
// Such an end is not worth a report: a Unix tool ends quietly there.
bool is_closed_stream(const Error& error);

// A write to a closed pipe ends a Unix process by SIGPIPE, silently, unless the
// parent left that signal ignored or blocked. This gives it back its default action,
// for this program's commands and for a forwarded program, which inherits it through
// exec. Windows has no such signal; a write there fails with a broken pipe instead.
void restore_closed_pipe_default();

bool is_terminal(StdStream stream);

// The width in columns of the terminal or console window that `stream` shows in
// (POSIX: TIOCGWINSZ, tty_ioctl(4); Windows: GetConsoleScreenBufferInfo, the window's
// width or the buffer's when that is narrower, since a line wraps at the buffer's
// edge); nothing when the stream is none or its width is not known (a terminal
// that reports 0 columns, as a serial line or an unsized pseudo-terminal does).
// Cheap enough to ask at every redraw, so that a resized window is followed.
std::optional<size_t> console_columns(StdStream stream);

// While alive, a terminal renders ANSI escape sequences (a Windows console is
// switched to virtual-terminal processing); the console's previous mode comes back
// when it ends, so that the calling shell gets its console as it left it.
class EscapeSequences {
 public:
  explicit EscapeSequences(StdStream stream);
  ~EscapeSequences();
  EscapeSequences(const EscapeSequences&) = delete;
  EscapeSequences& operator=(const EscapeSequences&) = delete;

  // False when escape sequences would not render.
  bool enabled() const { return enabled_; }

 private:
  StdStream stream_;
  bool enabled_ = false;
  bool restore_ = false;
  unsigned long previous_mode_ = 0;
};

}  // namespace quillet::platform
