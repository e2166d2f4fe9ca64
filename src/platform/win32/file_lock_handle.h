// What holds a file lock on Windows: a file handle that is unlocked before it is
// closed.
#pragma once

#include "platform/unique_resource.h"

namespace quillet::platform {

struct LockedFileTraits {
  // A HANDLE, spelled without <windows.h> so that the layers above the platform do
  // not get its macros through file_lock.h.
  using Value = void*;
  static Value empty() { return nullptr; }
  static bool valid(Value handle) { return handle != nullptr; }
  static void close(Value handle);
};
using LockHandle = UniqueResource<LockedFileTraits>;

}  // namespace quillet::platform
