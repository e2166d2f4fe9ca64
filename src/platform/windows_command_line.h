// The Windows command-line conventions, as pure functions so that they are tested
// on every platform: how a C runtime (and CommandLineToArgvW) splits a command line
// into arguments, and how to quote an argument so that it reads back unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillet::platform {

// Splits a whole command line, program name first, into its arguments.
std::vector<std::u16string> split_windows_command_line(std::u16string_view command_line);

}  // namespace quillet::platform
