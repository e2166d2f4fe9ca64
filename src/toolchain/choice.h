// The toolchain that a command line runs when it names none: the environment
// variable QUILLET_TOOLCHAIN when set and not empty, else the nearest
// quillet-toolchain.json in the current directory or one of its parents, else the
// default. Both name a configured toolchain and nothing else: neither is ever a path
// or a command, so a file checked in with a project cannot make quillet run a program
// of its own choosing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/model.h"
#include "support/result.h"

namespace quillet::toolchain {

inline constexpr std::string_view kToolchainVariable = "QUILLET_TOOLCHAIN";
inline constexpr std::string_view kToolchainFileName = "quillet-toolchain.json";

// A choice in force over the default.
struct Override {
  enum class Key { Toolchain, Version };
  // A toolchain's name, or the version of a managed toolchain.
  Key key = Key::Toolchain;
  std::string value;
  // The toolchain file that holds it; empty for the variable.
  std::string file;

  // Where the choice comes from, for messages: "the environment variable
  // QUILLET_TOOLCHAIN" or "the file PATH".
  std::string origin() const;
};

// The choice in a toolchain file's bytes: an object with exactly one of "toolchain"
// (a name) and "version" (a managed toolchain's version); other keys are left for
// later versions of the format. A UTF-8 byte order mark is skipped.
Result<Override> parse_toolchain_file(std::string_view bytes, const std::string& path);

// The nearest toolchain file in `start_dir` or one of its parents, up to the root,
// parents taken lexically: nothing when there is none. A file that cannot be read or
// holds no valid choice is an error; it is never passed over for a farther one.
Result<std::optional<Override>> find_toolchain_file(const std::string& start_dir);

// The choice in force from the environment and the current directory; nothing when
// the default applies.
Result<std::optional<Override>> find_override();

// The name of the configured entry that `choice` picks: the name as written, or the
// name of the first managed entry of that exact version. Naming nothing configured
// is an error that names the origin.
Result<std::string> chosen_name(const config::ToolchainConfig& config, const Override& choice);

// An override in force, and the name of the entry it picks.
struct ChosenToolchain {
  Override choice;
  std::string name;
};

// find_override, then chosen_name: nothing when the default applies, an error when
// the choice cannot be read or picks nothing.
Result<std::optional<ChosenToolchain>> find_chosen_toolchain(const config::ToolchainConfig& config);

}  // namespace quillet::toolchain
