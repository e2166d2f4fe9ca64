// toolchain self-update [VERSION] [--check]: replaces this quillet with the release of
// itself that a signed release index names (install/self_update.h has the rules):
// the MSI for a copy that Windows Installer installed at this root, the portable
// archive for one unpacked by hand, never a copy that a package manager placed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "install/progress.h"
#include "commands/installation.h"
#include "commands/json_document.h"
#include "output/output.h"
#include "support/result.h"

namespace quillet::commands {

struct SelfUpdateCommand {
  // A version to install, an older one included; none: whatever the index names,
  // when it is newer.
  std::optional<std::string> version;
  bool check = false;
  std::optional<std::string> index;
  bool quiet = false;
  // With --check: the lines, or one document of what they say.
  OutputFormat format = OutputFormat::text;
  friend bool operator==(const SelfUpdateCommand&, const SelfUpdateCommand&) = default;
};

// This program as its releases name it.
struct ThisQuillet {
  std::string_view version;
  // The UpgradeCode of quillet's MSI (packaging/quillet.wxs), one for every version.
  std::string_view upgrade_code;
};

// With --check: the installed and the available version, and the exit code 100 when
// the index names a newer one (as `toolchain update --check`), 0 otherwise; with
// JSON, one document of the same, with the same exit code. Without:
// the release fetched into toolchains/.incoming, checked by size and SHA-256 against
// the signed index (and by Authenticode where this quillet.exe is signed), and put in
// place; one line says what changed.
Status self_update(const SelfUpdateCommand& command, const Installation& paths, const ThisQuillet& self,
                   const Output& output, install::ProgressStyle progress_style);

// Deletes what replacements left beside the running program: the programs that a
// self-update on Windows renamed aside (while a process still runs one, it stays for
// a later command), and the new files of a self-update that was killed; never while
// a self-update runs. Every `toolchain` command calls it, never a forward. Failures
// are passed over: what is left is tried again next time.
void remove_replacement_leftovers(const Installation& paths);

// The line that `toolchain update` and `toolchain show` add when a signed index named
// a newer quillet than `running`: nothing otherwise.
std::optional<std::string> newer_quillet_note(std::string_view running, std::string_view named);

}  // namespace quillet::commands
