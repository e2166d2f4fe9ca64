// toolchain mirror DIR [CHANNEL...]: copies the archives of the channels' current
// versions into DIR, checked as an install checks them, with an index.json that
// lists them by relative URLs, so that DIR, copied to a share or a removable disk,
// is an index for machines that reach no server. A signed index (a signature file
// beside it) is copied with its signature byte for byte, never rewritten, and its
// archives go where its relative references lead; the signed index it replaces is
// kept beside it (install/index_history.h) while it lists archives that the new
// one does not.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "install/progress.h"
#include "commands/installation.h"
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
// rest fetched. From an unsigned index, the channels named take their versions of
// the source index, and whatever else DIR's index.json listed stays listed; from a
// signed one, DIR's index becomes the source's, which must not be older than DIR's
// (its serial), and DIR's signed index is never replaced by an unsigned one.
// index.json is replaced once every archive is in place, so a failed or killed
// mirror leaves the one it had. Runs into one DIR take turns on DIR/index.json.lock,
// held from before the index is read until it is replaced. ROOT's trusted keys
// check the source as an install's would; with none, the signature is copied
// unchecked.
Status mirror_release_index(const MirrorCommand& command, const Installation& paths, const Output& output,
                            install::ProgressStyle progress_style);

}  // namespace quillet::commands
