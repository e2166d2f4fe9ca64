// An owned file descriptor.
#pragma once

#include <unistd.h>

#include "platform/unique_resource.h"

namespace quillet::platform {

struct FdTraits {
  using Value = int;
  static int empty() { return -1; }
  static bool valid(int fd) { return fd >= 0; }
  // Not retried on EINTR: Linux has released the descriptor by then, and a retry
  // could close one that another thread has just opened (close(2), NOTES).
  static void close(int fd) { ::close(fd); }
};

using UniqueFd = UniqueResource<FdTraits>;

}  // namespace quillet::platform
