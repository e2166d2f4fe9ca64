// toolchain install CHANNEL|VERSION: finds the version in the release index (or, for a
// version that it no longer lists, in the earlier signed indexes that a mirror keeps
// beside it), downloads its archive for this platform (or copies it from a folder
// index), checks its size and SHA-256, unpacks it into toolchains/VERSION and saves a
// managed entry for it, as `toolchain add managed` would. The same install brings
// what a command line needs on first use (commands/first_use.h), and what the
// current directory's choice names when no argument is given.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "commands/first_use.h"
#include "install/progress.h"
#include "commands/installation.h"
#include "config/model.h"
#include "install/release_index.h"
#include "install/trust_policy.h"
#include "install/trusted_keys.h"
#include "platform/download.h"
#include "platform/file_lock.h"
#include "output/output.h"
#include "support/result.h"

namespace quillet::commands {

struct InstallCommand {
  // A channel of the index or one of its versions; without it, what the current
  // directory's choice names.
  std::optional<std::string> requested;
  std::optional<std::string> name;
  std::optional<config::Arch> arch;
  bool pinned = false;
  bool default_ = false;
  std::optional<std::string> index;
  bool quiet = false;
  friend bool operator==(const InstallCommand&, const InstallCommand&) = default;
};

// The variable that sets how long a download may go without a byte, in seconds.
inline constexpr std::string_view kDownloadTimeoutVariable = "QUILLET_DOWNLOAD_TIMEOUT";

// The download options that the environment sets (QUILLET_DOWNLOAD_TIMEOUT).
Result<platform::DownloadOptions> download_options();

// What a command reads the release index for.
struct IndexRequest {
  // --index; without it QUILLET_INDEX, else the built-in default.
  std::optional<std::string> option;
  install::IndexUse use = install::IndexUse::follow_channel;
  // Whether to read the index's signature file even when no key is trusted: a
  // mirror copies it for the machines that check it.
  bool with_signature_file = false;
};

// The index in force and what this installation believes of it.
struct LoadedIndex {
  install::ReleaseIndex index;
  install::IndexVerdict verdict;
  // The keys it was checked against; none when no key is trusted.
  std::vector<install::TrustedKey> trusted;
  // Its signature file, when one was read and found.
  std::optional<std::string> signature_file;
};

// The release index that `request` names, read from its file or fetched, then
// checked against ROOT's trusted keys (commands/index_check.h). The keys are read
// before the index, and nothing is fetched on a refused index's word.
Result<LoadedIndex> load_release_index(const IndexRequest& request, const Installation& paths, const Output& output,
                                       const platform::DownloadOptions& options);

// A version unpacked whole under ROOT/toolchains, and its lock, which the caller
// holds until an entry names the version (gc leaves a locked version alone).
struct PlacedVersion {
  platform::FileLock lock;
  bool already_present = false;  // it was there already: nothing was fetched
};

// Brings `version` into ROOT/toolchains from `archive` (fetched, checked against the
// index, unpacked whole) unless it is there already. No configuration lock is held
// across the network: the caller saves its entry afterwards, under that lock.
Result<PlacedVersion> place_version(const install::Archive& archive, const std::string& version,
                                    const Installation& paths, const Output& output,
                                    install::ProgressStyle progress_style, const platform::DownloadOptions& options);

// How commands that download show their progress on standard error: a terminal gets
// one line redrawn in place, a pipe or a file plain lines.
install::ProgressStyle standard_error_progress();

// `progress_style` is what standard error takes when --quiet is not given.
Status install_toolchain(const InstallCommand& command, const Installation& paths, const Output& output,
                         install::ProgressStyle progress_style);

// Installs what a command line needs, from the index in force, as an install of its
// version or channel does, and adds the entry that the need stands for (a version's
// pinned toolchain, a channel's toolchain) unless the configuration, re-read under
// its lock, has it by then: commands that start at once on a fresh machine download
// the version once (its lock makes the others wait and find it complete) and add it
// once. A configured entry is left as it is. A line on standard error says what is
// installed and for whom, then comes the progress and the result line on standard
// output (a first use hands in an output that sends both streams to standard error).
// False, with nothing done, when the need is a channel that the index lacks. `index`
// is --index; without it the index in force.
Result<bool> install_missing(const MissingVersion& missing, const std::optional<std::string>& index,
                             const Installation& paths, const Output& output, install::ProgressStyle progress_style);

}  // namespace quillet::commands
