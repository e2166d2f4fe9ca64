#include "platform/console.h"

#include <unistd.h>

#include <cerrno>

namespace quillet::platform {

namespace {

int descriptor(StdStream stream) { return stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO; }

}  // namespace

void write_stream(StdStream stream, std::string_view text) {
  const int fd = descriptor(stream);
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<size_t>(written));
  }
}

bool is_terminal(StdStream stream) { return isatty(descriptor(stream)) == 1; }

bool enable_escape_sequences(StdStream stream) { return is_terminal(stream); }

}  // namespace quillet::platform
