// The Windows command-line conventions, as pure functions so that they are tested
// on every platform: how a C runtime (and CommandLineToArgvW) splits a command line
// into arguments, and how to quote an argument so that it reads back unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace quillet::platform {

// Splits a whole command line, program name first, into its arguments.
std::vector<std::u16string> split_windows_command_line(std::u16string_view command_line);

// `arg` as one word of a command line: quoted when it is empty or holds a blank or a
// quote, with backslashes doubled only where they precede a quote.
std::u16string quote_windows_argument(std::u16string_view arg);

// The command line that starts `program` (a path, which holds no quote) with `args`.
std::u16string windows_command_line(std::u16string_view program, const std::vector<std::u16string>& args);

// The command line for `cmd_exe` that runs the batch file `batch` with `args`.
// cmd.exe expands variables and obeys & | < > ^ ( ) even in arguments, so each
// argument that is not plainly safe is put in quotes, where only '"', '%' and line
// ends keep a meaning; an argument holding one of those, or any other control
// character but tab, is refused, as is a batch path holding '%'. AutoRun commands
// and delayed expansion ('!') are switched off.
Result<std::u16string> batch_file_command_line(std::u16string_view cmd_exe, std::u16string_view batch,
                                               const std::vector<std::u16string>& args);

// CreateProcessW takes a command line of at most 32,767 UTF-16 units, its terminating
// null included ("CreateProcessW function", lpCommandLine, learn.microsoft.com).
inline constexpr size_t kMaxCommandLineUnits = 32767;

// Refuses a command line that CreateProcessW would not take, before anything starts:
// "The command line is too long: {units} UTF-16 code units with its terminating null,
// above the Windows limit of 32767".
Status check_command_line_length(std::u16string_view command_line);

}  // namespace quillet::platform
