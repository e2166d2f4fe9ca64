// The shim itself: a command line that is not one of the program's own runs the
// program of the requested toolchain.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/installation.h"
#include "support/result.h"
#include "support/ordered_map.h"
#include "toolchain/resolve.h"

namespace quillet::commands {

// Starts the program of the named (or default) toolchain with `args` and the
// toolchain's env entries, and ends the process with its exit code. Returns only
// when the toolchain cannot be resolved or its program cannot be started.
Status forward(const std::optional<std::string>& toolchain_name, const std::vector<std::string>& args,
               const Installation& paths);

// Refuses env entries that no environment can hold: an empty name, or one with '='
// or NUL, would set another variable or cut the block short; so would a NUL in a value.
Status check_env_entries(const StringMap& env);

// Refuses a toolchain whose program is the file `self` (this program): forwarding
// to it would start the shim again, and again, without end. File identity decides,
// so no other spelling of the path slips through.
Status check_not_this_program(const toolchain::ResolvedToolchain& resolved, const platform::FileIdentity& self);

}  // namespace quillet::commands
