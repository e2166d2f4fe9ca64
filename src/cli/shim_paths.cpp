#include "cli/shim_paths.h"

#include "platform/path.h"

namespace quillet::cli {

ShimPaths shim_paths_for_root(std::string root_dir) {
  std::string config_path = platform::path_join(root_dir, "toolchains.json");
  return ShimPaths{std::move(root_dir), std::move(config_path)};
}

Result<ShimPaths> shim_paths_from_executable(std::string_view executable_path) {
  const std::string bin_dir = platform::path_parent(executable_path);
  std::string root_dir = platform::path_parent(bin_dir);
  if (root_dir.empty()) {
    return Error("Cannot find the installation root: the directory '" + bin_dir +
                 "' of this program has no parent directory to hold toolchains.json");
  }
  return shim_paths_for_root(std::move(root_dir));
}

}  // namespace quillet::cli
