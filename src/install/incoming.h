// Where an install keeps what is not in place yet, and the lock that keeps two
// installs of one version apart.
//
// ROOT/toolchains/.incoming lies on the volume of the versions, so that a version
// moves into place by one rename. What an install of VERSION writes there is named
// VERSION.KIND: VERSION.lock, the lock file it holds from before its download until
// its entry is saved (so that gc, which deletes versions that no entry uses, leaves
// the new one alone); VERSION.unpack, the folder being filled; and what else it
// needs (the download). The lock files stay: removing one that another process has
// just opened would let two installs hold "the" lock at once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_lock.h"
#include "support/result.h"

namespace quillet::install {

std::string incoming_directory(std::string_view toolchains_dir);

// VERSION.KIND in the incoming folder.
std::string incoming_path(std::string_view toolchains_dir, std::string_view version, std::string_view kind);

// Takes the version's lock, waiting for another install of it to finish (`on_wait`
// is called once before waiting). The lock file takes the owner and mode of
// `config_path` (toolchains.json) on POSIX, as the configuration's lock does.
Result<platform::FileLock> lock_version(const std::string& toolchains_dir, const std::string& version,
                                        const std::string& config_path, const std::function<void()>& on_wait);

// The same without waiting: nothing when an install of the version is running.
Result<std::optional<platform::FileLock>> try_lock_version(const std::string& toolchains_dir,
                                                           const std::string& version,
                                                           const std::string& config_path);

// Deletes what installs that ended early (killed, or failed where they could not
// clean up) left under .incoming: every VERSION.KIND but the lock files, for each
// version whose lock no running install holds. Goes on past a failure and returns
// the first. No .incoming folder is success.
Status remove_incoming_leftovers(const std::string& toolchains_dir, const std::string& config_path);

}  // namespace quillet::install
