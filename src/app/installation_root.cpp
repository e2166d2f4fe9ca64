#include "app/installation_root.h"

#include "platform/path.h"

namespace quillet::app {

Result<commands::Installation> installation_from_executable(std::string_view executable_path) {
  const std::string bin_dir = platform::path_parent(executable_path);
  std::string root_dir = platform::path_parent(bin_dir);
  if (root_dir.empty()) {
    return Error("Cannot find the installation root: the directory '" + bin_dir +
                 "' of this program has no parent directory to hold toolchains.json");
  }
  return commands::installation_at(std::move(root_dir));
}

}  // namespace quillet::app
