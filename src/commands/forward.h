// The shim itself: a command line that is not one of the program's own runs the
// program of the requested toolchain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/installation.h"
#include "output/output.h"
#include "support/result.h"
#include "support/ordered_map.h"
#include "toolchain/resolve.h"

namespace quillet::commands {

// Starts the program of the named (or default) toolchain with `args` and the
// toolchain's env entries, and ends the process with its exit code. Returns only
// when the toolchain cannot be resolved or its program cannot be started. What an
// install on first use says goes to the standard error of `output`.
Status forward(const std::optional<std::string>& toolchain_name, const std::vector<std::string>& args,
               const Installation& paths, const Output& output);

// Refuses env entries that no environment can hold: an empty name, or one with '='
// or NUL, would set another variable or cut the block short; so would a NUL in a value.
Status check_env_entries(const StringMap& env);

// Refuses a toolchain whose program is the file `self` (this program): forwarding
// to it would start the shim again, and again, without end. File identity decides,
// so no other spelling of the path slips through.
Status check_not_this_program(const toolchain::ResolvedToolchain& resolved, const platform::FileIdentity& self);

// How many quillet processes run above the program that a forward starts: each one
// sets this variable for its child to the count it was given plus one. A toolchain
// program that runs quillet again by another way (a script that calls `quillet`
// from PATH, or the shim under another path) escapes the identity check above,
// but not this count.
inline constexpr std::string_view kRecursionCountVariable = "QUILLET_RECURSION_COUNT";
// rustup's proxies allow as many for the same reason.
inline constexpr uint32_t kRecursionLimit = 20;

// The count a value of the variable carries: only plain decimal digits count;
// anything else (unset, empty, a sign, blanks, hex) is 0, as if no quillet ran
// above, and a number too large for 32 bits is the largest number.
uint32_t parse_recursion_count(std::optional<std::string_view> text);

// Sets the count over the toolchain's env entries, so that none of them can reset
// it: every entry that names the variable as the platform compares names (on
// Windows any letter case) is dropped first, since a later spelling would
// otherwise replace the count in the child's environment.
void set_recursion_count(StringMap& env, uint32_t count);

// Refuses to forward when more than kRecursionLimit quillet processes run above.
// Only kRecursionLimit + 1 is such a count; a larger number, which no quillet passes
// on, is refused as no count at all.
Status check_recursion_count(const toolchain::ResolvedToolchain& resolved, uint32_t count);

}  // namespace quillet::commands
