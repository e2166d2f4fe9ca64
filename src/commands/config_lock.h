// The lock that serializes changes to toolchains.json. A command that loads,
// changes and saves the file holds it from before the load until after the save;
// otherwise two changes at once start from the same file and the later save drops
// what the earlier one added. Readers take no lock: the atomic replace already
// keeps what they read whole.
#pragma once

#include <string>

#include "commands/installation.h"
#include "output/output.h"
#include "platform/file_lock.h"
#include "platform/file_owner.h"
#include "support/result.h"

namespace quillet::commands {

// What stands in the way of a lock file that cannot be opened, for its help.
struct LockFileProblem {
  enum class Kind {
    Directory,   // a directory in its place
    NotAFile,    // a FIFO, a device or the like in its place
    Refused,     // a file whose access rules keep this user out
  };
  Kind kind = Kind::Refused;
  std::string path;
  // Its owner as file_owner gives it; "" when that cannot be read.
  std::string owner;
  platform::RightsTools tools = platform::RightsTools::Posix;
};

// The help lines, joined by '\n': what is in the way, whose it is (or how to see
// that), and how to put it right with the platform's own tools.
std::string lock_file_help(const LockFileProblem& problem);

// Takes the lock on the lock file beside the file that a save writes:
// toolchains.json.lock beside the configuration, or, where toolchains.json is a
// symbolic link (POSIX), beside the file it leads to, so that installations that
// share one file through links share its lock. Tells the standard error stream when
// it has to wait for another command. Only in a directory that refuses new files
// does the result hold nothing, and the save then fails as it would without a lock;
// a lock file that exists but cannot be opened is an error that names it, with a
// help line on whose file it is and how to put it right. Once the lock is held, the
// temporary files that killed saves left in the root are deleted.
Result<platform::FileLock> lock_configuration(const Installation& paths, const Output& output);

}  // namespace quillet::commands
