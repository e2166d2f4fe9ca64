// What holds a file lock on POSIX: the only descriptor of the open file, whose
// close drops its flock.
#pragma once

#include "platform/posix/unique_fd.h"

namespace quillet::platform {

using LockHandle = UniqueFd;

}  // namespace quillet::platform
