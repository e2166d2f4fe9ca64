#include "commands/installation.h"

#include "platform/path.h"

namespace quillet::commands {

Installation installation_at(std::string root_dir) {
  std::string config_path = platform::path_join(root_dir, "toolchains.json");
  return Installation{std::move(root_dir), std::move(config_path)};
}

}  // namespace quillet::commands
