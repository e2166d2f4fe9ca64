// toolchain update [NAME...]: moves managed toolchains to the version that the
// release index now names for their channel, installing it as `toolchain install`
// does; --check says what would happen and changes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/progress.h"
#include "commands/installation.h"
#include "commands/json_document.h"
#include "output/output.h"
#include "support/result.h"

namespace quillet::commands {

struct UpdateCommand {
  // None: every managed toolchain that is not pinned.
  std::vector<std::string> names;
  bool check = false;
  std::optional<std::string> index;
  bool quiet = false;
  // JSON: one document of what --check found, in place of the lines.
  OutputFormat format = OutputFormat::text;
  friend bool operator==(const UpdateCommand&, const UpdateCommand&) = default;
};

// The exit code of a check that found updates, as `rustup check` gives it.
inline constexpr int kUpdatesAvailableExitCode = 100;

// One line per toolchain on standard output, the reason of each failure on standard
// error; an error when any failed, and with --check the exit code 100 when any would
// be updated. With --check and JSON, the lines are one document, written once every
// toolchain is considered, with the same reasons on standard error and the same exit
// code; a failure that stops the whole command (toolchains.json or the index cannot
// be read) writes none. A signed index that names a newer quillet than
// `quillet_version` adds a last line that says so.
Status update_toolchains(const UpdateCommand& command, const Installation& paths, std::string_view quillet_version,
                         const Output& output, install::ProgressStyle progress_style);

}  // namespace quillet::commands
