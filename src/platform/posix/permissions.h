// The permissions a file takes over from the file it stands in for: a saved
// configuration from the one it replaces, a new lock file from the configuration.
#pragma once

#include <string>

#include "support/result.h"

namespace quillet::platform {

// Gives the open file `fd` the mode of the file at `from`, and its owner and group
// as far as this process may set them, so that a change neither opens the file to
// others nor locks anyone out (a new file gets 0666 less the umask, and its
// creator as owner). Root gives it the old owner too: otherwise a `sudo` change
// takes the installation away from its owner. Anyone else keeps their own user,
// and their own group when they are not in the old one. A missing `from` changes
// nothing.
Status copy_permissions(const std::string& from, int fd);

}  // namespace quillet::platform
