// Where the installation lives: the root is the parent of the executable's directory.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace quillet::cli {

struct ShimPaths {
  std::string root_dir;
  std::string config_path;
};

ShimPaths shim_paths_for_root(std::string root_dir);

// The paths of the installation whose executable is `executable_path`.
Result<ShimPaths> shim_paths_from_executable(std::string_view executable_path);

}  // namespace quillet::cli
