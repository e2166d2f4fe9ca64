// A managed version that a command line needs and this installation lacks, and what
// is said about it. A forward, `which` or a delphi command installs it from the
// release index before it goes on (install on first use), as rustup installs the
// toolchain that rust-toolchain.toml names: a freshly cloned project builds on a fresh
// machine. Where that does not happen, the error's help names the exact
// `quillet toolchain install ...` that does it, and how to set an index when none is.
//
// It does not happen, since each would download on a word that is not the user's:
// - QUILLET_AUTO_INSTALL=0, as RUSTUP_AUTO_INSTALL=0 turns rustup's off (an editor's
//   background builds must not download behind the user's back, or offline);
// - while the walk passed over a toolchain file of another user: the choice may not
//   be the one the user expects;
// - for an alias, or a local toolchain (nothing to install);
// - when no release index is set.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/model.h"
#include "support/result.h"

namespace quillet::commands {

inline constexpr std::string_view kAutoInstallVariable = "QUILLET_AUTO_INSTALL";

struct MissingVersion {
  enum class Kind {
    // A configured managed toolchain whose version is not under toolchains.
    entry,
    // {"version": V} that no configured managed toolchain has: a pinned toolchain
    // named V is added, on the channel that the index gives V.
    version,
    // A name that nothing configured has: when the index has a channel of that name,
    // a managed toolchain of the name on that channel is added.
    channel,
  };
  Kind kind = Kind::entry;
  // The entry's name; the version; or the channel.
  std::string name;
  // The version, for an entry and a version.
  std::string version;
  // An entry's channel, pin and architecture (an added toolchain is x64, as an
  // install's default).
  std::string channel;
  bool pinned = false;
  config::Arch arch = config::Arch::X64;
  // Who asks, after "for": a toolchain file's path, "+NAME", "the environment
  // variable QUILLET_TOOLCHAIN", "the default toolchain 'NAME'"; control characters
  // written out.
  std::string asker;
  // The file or variable that asked, which the help then says to change (a version
  // or a name it chose); empty for +NAME and a configured entry.
  std::string change_instead;
};

// Why a first use installs nothing.
enum class NoInstall {
  not_asked,      // the command does not install (`toolchain default`)
  switched_off,   // QUILLET_AUTO_INSTALL=0
  passed_over,    // the walk passed over another user's toolchain file
  alias,          // an alias leads to the managed toolchain
  damaged,        // its folder is there but lacks the program: an install would refuse it
  no_index,       // no release index is set
};

// The command line that installs what is missing as a first use would: `quillet
// toolchain install V` (a version), `quillet toolchain install CHANNEL` (a channel),
// and for an entry its version with --name when pinned, else its channel (whose
// current version it installs), with --arch arm64 for such an entry.
std::string install_command(const MissingVersion& missing);

// Whether QUILLET_AUTO_INSTALL lets a first use install: `value` unset, empty or "1"
// does, "0" does not; anything else is an error, since a setting meant to stop
// downloads that is misread would download.
Result<bool> auto_install_allowed(std::optional<std::string_view> value);

// The same for this process's environment.
Result<bool> auto_install_allowed();

// `toolchain show`'s line for the setting, given the variable's value: "on
// (QUILLET_AUTO_INSTALL is not set)", "off (QUILLET_AUTO_INSTALL=0)", or why it cannot
// be read.
std::string auto_install_text(const std::optional<std::string>& value);

// The help line that says what to run, and why it did not run itself: appended to
// the help of the error that stops the command line. `index` is the index in force
// as shown, when one is set.
std::string install_help(const MissingVersion& missing, NoInstall why, const std::optional<std::string>& index);

// `error`, for a name that nothing configured has, with a help line that the index
// in force has no channel of that name either.
Error with_no_such_channel(Error error, const MissingVersion& missing);

// The index in force as messages show it (its password masked) with where it was
// set ("https://x/index.json, from QUILLET_INDEX"); nothing when none is set.
std::optional<std::string> shown_index_setting();

// What to do in a root without toolchains.json: install a first toolchain from the
// index in force, or how to set one, or add one that is unpacked.
std::string first_toolchain_advice();

}  // namespace quillet::commands
