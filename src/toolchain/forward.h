// The shim itself: a command line that is not one of the program's own runs the
// program of the requested toolchain.
#pragma once

#include "cli/classify.h"
#include "cli/shim_paths.h"
#include "support/result.h"
#include "support/ordered_map.h"
#include "toolchain/resolve.h"

namespace quillet::toolchain {

// Starts the toolchain's program with the request's arguments and the toolchain's
// env entries, and ends the process with its exit code. Returns only when the
// toolchain cannot be resolved or its program cannot be started.
Status forward(const cli::ForwardRequest& request, const cli::ShimPaths& paths);

// Refuses env entries that no environment can hold: an empty name, or one with '='
// or NUL, would set another variable or cut the block short; so would a NUL in a value.
Status check_env_entries(const StringMap& env);

// Refuses a toolchain whose program is the file `self` (this program): forwarding
// to it would start the shim again, and again, without end. File identity decides,
// so no other spelling of the path slips through.
Status check_not_this_program(const ResolvedToolchain& resolved, const platform::FileIdentity& self);

}  // namespace quillet::toolchain
