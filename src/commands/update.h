// toolchain update [NAME...]: moves managed toolchains to the version that the
// release index now names for their channel, installing it as `toolchain install`
// does; --check says what would happen and changes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/install_progress.h"
#include "commands/installation.h"
#include "output/output.h"
#include "support/result.h"

namespace quillet::commands {

struct UpdateCommand {
  // None: every managed toolchain that is not pinned.
  std::vector<std::string> names;
  bool check = false;
  std::optional<std::string> index;
  bool quiet = false;
  friend bool operator==(const UpdateCommand&, const UpdateCommand&) = default;
};

// The exit code of a check that found updates, as `rustup check` gives it.
inline constexpr int kUpdatesAvailableExitCode = 100;

// One line per toolchain on standard output, the reason of each failure on standard
// error; an error when any failed, and with --check the exit code 100 when any would
// be updated. A signed index that names a newer quillet than `quillet_version`
// adds a last line that says so.
Status update_toolchains(const UpdateCommand& command, const Installation& paths, std::string_view quillet_version,
                         const Output& output, ProgressStyle progress_style);

}  // namespace quillet::commands
