// The toolchain that a command line runs when it names none: the environment
// variable QUILLET_TOOLCHAIN when set and not empty, else the nearest
// quillet-toolchain.json in the current directory or one of its parents, else the
// default. Both name a configured toolchain and nothing else: neither is ever a path
// or a command, so a file checked in with a project cannot make quillet run a program
// of its own choosing. Nor can it choose a toolchain whose program is found from the
// current directory (a local one registered by a relative path), which would run the
// program that the project holds at that place; and a file that another user owns is
// not read at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // QUILLET_TOOLCHAIN" or "the file PATH", control characters escaped.
  std::string origin() const;
};

// A toolchain file that the walk did not read, since neither the current user nor
// the system owns it.
struct PassedOver {
  std::string file;
  std::string owner;

  // Why, for messages: "its owner (1000) is neither you nor root, so it is not read".
  std::string reason() const;
};

// What the walk found: the files of other users on the way, nearest first, and the
// choice of the nearest file that was read: nothing when none was found, an error
// when it cannot be read or holds no valid choice.
struct FoundChoice {
  std::vector<PassedOver> passed_over;
  Result<std::optional<Override>> choice = std::optional<Override>();
};

// `error` with a help line for each file passed over: it may be why the choice is not
// the one expected.
Error with_passed_over(Error error, const std::vector<PassedOver>& passed_over);

// The choice in a toolchain file's bytes: an object with exactly one of "toolchain"
// (a name) and "version" (a managed toolchain's version); other keys are left for
// later versions of the format. A UTF-8 byte order mark is skipped.
Result<Override> parse_toolchain_file(std::string_view bytes, const std::string& path);

// The nearest toolchain file in `start_dir` or one of its parents, up to the root,
// parents taken lexically: no choice when there is none. A file (or anything of that
// name) that the current user does not trust as its owner (platform/file_owner.h) is
// passed over for the next one up. A trusted file that cannot be read or holds no
// valid choice is an error; it is never passed over for a farther one.
FoundChoice find_toolchain_file(const std::string& start_dir);

// The choice in force from the environment and the current directory; no choice
// when the default applies.
FoundChoice find_override();

// The name of the configured entry that `choice` picks: the name as written, or the
// name of the first managed entry of that exact version. Naming nothing configured
// is an error that names the origin, and says so when the name is empty or has
// spaces at either end. How to install a version is left to the caller's help,
// which knows the release index.
Result<std::string> chosen_name(const config::ToolchainConfig& config, const Override& choice);

// An override in force, and the name of the entry it picks.
struct ChosenToolchain {
  Override choice;
  std::string name;
};

// Refuses a toolchain that a toolchain file chose when the path of its program
// depends on the current directory: a local toolchain registered by a relative path
// (reached through aliases too) and no absolute `command`. A file may choose among
// the user's toolchains, never run a program that its own project holds. A choice by
// the variable is the user's own and passes.
Status check_file_may_choose(const config::ToolchainConfig& config, const ChosenToolchain& chosen,
                             const std::string& root_dir);

// The choice in force and what the walk passed over on the way.
struct ActiveChoice {
  std::vector<PassedOver> passed_over;
  // Nothing when the default applies; an error when the choice cannot be read, picks
  // nothing or is refused.
  Result<std::optional<ChosenToolchain>> chosen;
  // The choice as read when it picks nothing configured: what an install could bring.
  std::optional<Override> unmatched;
};

// find_override, then chosen_name and check_file_may_choose.
ActiveChoice find_chosen_toolchain(const config::ToolchainConfig& config, const std::string& root_dir);

}  // namespace quillet::toolchain
