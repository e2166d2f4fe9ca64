// The lock that serializes changes to toolchains.json. A command that loads,
// changes and saves the file holds it from before the load until after the save;
// otherwise two changes at once start from the same file and the later save drops
// what the earlier one added. Readers take no lock: the atomic replace already
// keeps what they read whole.
#pragma once

#include "commands/installation.h"
#include "output/output.h"
#include "platform/file_lock.h"
#include "support/result.h"

namespace quillet::commands {

// Takes the lock on the lock file beside the file that a save writes:
// toolchains.json.lock beside the configuration, or, where toolchains.json is a
// symbolic link (POSIX), beside the file it leads to, so that installations that
// share one file through links share its lock. Tells the standard error stream when
// it has to wait for another command. Only in a directory that refuses new files
// does the result hold nothing, and the save then fails as it would without a lock;
// a lock file that exists but cannot be opened is an error that names it.
Result<platform::FileLock> lock_configuration(const Installation& paths, const Output& output);

}  // namespace quillet::commands
