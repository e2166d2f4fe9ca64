#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/os_error.h"

namespace quillet::platform {

namespace {

int descriptor(StdStream stream) { return stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO; }

std::string failed_write(StdStream stream) {
  return stream == StdStream::Out ? "Failed to write to standard output" : "Failed to write to standard error";
}

}  // namespace

Status write_stream(StdStream stream, std::string_view text) {
  const int fd = descriptor(stream);
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return last_os_error().context(failed_write(stream));
    if (written == 0) return Error("failed to write whole buffer").context(failed_write(stream));
    text.remove_prefix(static_cast<size_t>(written));
  }
  return Status::success();
}

void write_stream_ignoring_failure(StdStream stream, std::string_view text) {
  // While SIGPIPE is ignored, the kernel discards it and the write fails with EPIPE.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  const bool ignored = sigaction(SIGPIPE, &ignore, &previous) == 0;
  static_cast<void>(write_stream(stream, text));
  if (ignored) sigaction(SIGPIPE, &previous, nullptr);
}

bool is_closed_stream(const Error& error) { return error.os_code() == EPIPE; }

void restore_closed_pipe_default() {
  signal(SIGPIPE, SIG_DFL);
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &pipe_signal, nullptr);
}

bool is_terminal(StdStream stream) { return isatty(descriptor(stream)) == 1; }

std::optional<size_t> console_columns(StdStream stream) {
  winsize size{};
  if (ioctl(descriptor(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

EscapeSequences::EscapeSequences(StdStream stream) : stream_(stream), enabled_(is_terminal(stream)) {}

EscapeSequences::~EscapeSequences() = default;

}  // namespace quillet::platform
