// The running process: its arguments, its executable, its end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/result.h"

namespace quillet::platform {

// The command-line words, the program name first, as UTF-8 when they are Unicode.
// POSIX gives the bytes as they came. Windows reads them from the UTF-16 command line,
// so that text outside the ANSI code page survives, and gives WTF-8: an unpaired
// surrogate (NTFS names may hold one) is kept for forwarding, and the program's own
// commands refuse it as they refuse bytes that are not UTF-8.
std::vector<std::string> process_arguments(int argc, char** argv);

// The full path of the running executable.
Result<std::string> executable_path();

// The identity of the running executable's file.
Result<FileIdentity> executable_identity();

// Ends the process at once with all 32 bits of `code` (POSIX keeps the low 8).
[[noreturn]] void exit_process(uint32_t code);

}  // namespace quillet::platform
