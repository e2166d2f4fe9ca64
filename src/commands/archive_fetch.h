// Bringing one archive that a release index describes to a local file, checked as it
// arrives against the index's size and SHA-256: downloaded, or copied when the index
// is a folder. Install, update and mirror fetch alike.
#pragma once

#include <string>
#include <string_view>

#include "commands/install_progress.h"
#include "install/release_index.h"
#include "platform/download.h"
#include "support/result.h"

namespace quillet::commands {

// Writes the archive to `path` (whatever was there is replaced) and checks it; an
// error names what came instead, and its help begins with `nothing_done` ("nothing
// was installed"), what the failure leaves undone. A failure to write `path` gets
// write_failure_help for its folder, never the network's.
Status fetch_archive(const install::Archive& archive, const std::string& path, const platform::DownloadOptions& options,
                     Progress& progress, std::string_view nothing_done);

// The help, after what the failure leaves undone, for a failure to write in `folder`
// (an archive's copy, a toolchain's files): that its disk is full when the system
// says so (platform::is_disk_full_code), else what to check there.
std::string write_failure_help(const Error& error, std::string_view folder);

// Whether the file at `path` is the archive the index describes: its size and
// SHA-256. No file there is false.
Result<bool> file_is_archive(const std::string& path, const install::Archive& archive);

}  // namespace quillet::commands
