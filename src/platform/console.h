// The standard output and error streams.
#pragma once

#include <string_view>

namespace quillet::platform {

enum class StdStream { Out, Err };

// Writes UTF-8 text. A Windows console receives it through WriteConsoleW so that
// non-ASCII text shows; a redirected stream receives the bytes unchanged. Write
// failures are ignored: there is nowhere left to report them.
void write_stream(StdStream stream, std::string_view text);

bool is_terminal(StdStream stream);

// Prepares a terminal for ANSI escape sequences (virtual-terminal processing on a
// Windows console); false when they would not render.
bool enable_escape_sequences(StdStream stream);

}  // namespace quillet::platform
