// What a walk up the parents holds between levels on POSIX: a path longer than
// PATH_MAX cannot be named whole to the system, so a level that deep is reached
// from a directory opened on the way, by a path relative to it.
#pragma once

#include <string>

#include "platform/posix/unique_fd.h"

namespace quillet::platform {

struct ParentWalkState {
  // A directory at or below the current level, opened once a level's path was too
  // long; not valid before.
  UniqueFd base;
  // The path from `base` to the current level: "", "../", "../../", ...
  std::string to_level;
};

}  // namespace quillet::platform
