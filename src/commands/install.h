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

// `progress_style` is what standard error takes when --quiet is not given.
Status install_toolchain(const InstallCommand& command, const Installation& paths, const Output& output,
                         ProgressStyle progress_style);

}  // namespace quillet::commands
