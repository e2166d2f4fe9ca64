// read_file, for a path taken relative to an open directory.
#pragma once

#include <cstdint>
#include <string>

#include "support/result.h"

namespace quillet::platform {

// read_file of `path` relative to the directory `dir` (AT_FDCWD: the current one).
Result<std::string> read_file_at(int dir, const std::string& path, uint64_t max_bytes);

}  // namespace quillet::platform
