// toolchain mirror DIR [CHANNEL...]: copies the archives of the channels' current
// versions into DIR, checked as an install checks them, with an index.json that
// lists them by relative URLs, so that DIR, copied to a share or a removable disk,
// is an index for machines that reach no server.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/install_progress.h"
#include "config/model.h"
#include "output/output.h"
#include "support/result.h"

namespace quillet::commands {

struct MirrorCommand {
  std::string directory;
  // None: every channel of the index.
  std::vector<std::string> channels;
  // None: every architecture.
  std::optional<config::Arch> arch;
  std::optional<std::string> index;
  bool quiet = false;
  friend bool operator==(const MirrorCommand&, const MirrorCommand&) = default;
};

// Adds to the mirror in DIR: the archives already there and matching are kept, the
// rest fetched; the channels named take their versions of the source index, and
// whatever else DIR's index.json listed stays listed. index.json is replaced in one
// rename once every archive is in place, so a failed or killed mirror leaves the
// one it had. Runs into one DIR take turns on DIR/index.json.lock, held from before
// the index is read until it is replaced.
Status mirror_release_index(const MirrorCommand& command, const Output& output, ProgressStyle progress_style);

}  // namespace quillet::commands
