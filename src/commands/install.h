// toolchain install CHANNEL|VERSION: finds the version in the release index, downloads
// its archive for this platform (or copies it from a folder index), checks its size
// and SHA-256, unpacks it into toolchains/VERSION and saves a managed entry for it,
// as `toolchain add managed` would.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "commands/install_progress.h"
#include "commands/installation.h"
#include "config/model.h"
#include "install/release_index.h"
#include "platform/download.h"
#include "platform/file_lock.h"
#include "output/output.h"
#include "support/result.h"

namespace quillet::commands {

struct InstallCommand {
  // A channel of the index or one of its versions.
  std::string requested;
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

// The release index named by `option` (--index), else by QUILLET_INDEX, else the
// built-in default, read from its file or fetched.
Result<install::ReleaseIndex> load_release_index(const std::optional<std::string>& option,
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
                                    const Installation& paths, const Output& output, ProgressStyle progress_style,
                                    const platform::DownloadOptions& options);

// `progress_style` is what standard error takes when --quiet is not given.
Status install_toolchain(const InstallCommand& command, const Installation& paths, const Output& output,
                         ProgressStyle progress_style);

}  // namespace quillet::commands
