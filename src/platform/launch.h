// Handing the command line over to a toolchain's program, so that to the caller it
// is as if that program had been started directly.
#pragma once

#include <string>
#include <vector>

#include "support/error.h"
#include "support/ordered_map.h"

namespace quillet::platform {

// Runs `program` (an absolute path) with `args`, each as one argument, and with this
// process's environment after setting each entry of `env` in order; standard streams
// and working directory are inherited. When the program ran, this process ends with
// its exit code and the call does not return; the error says why it could not start.
// On Windows `args` are WTF-8 (process_arguments) and reach the program unit for unit.
//
// Windows starts a child and waits for it; Ctrl+C and Ctrl+Break are left to the
// child meanwhile. While the child runs, it and what it starts end with this process
// when this process is ended (a job object), unless a process asks to leave; once the
// child has ended by itself, what it left running stays, as it would without quillet.
// Variable names compare without regard to case, as Windows does.
// POSIX replaces this process (exec), so exit status and signals are the program's.
Error run_program_and_exit(const std::string& program, const std::vector<std::string>& args, const StringMap& env);

}  // namespace quillet::platform
