// The files of an installation that the commands work on, named by its root.
#pragma once

#include <string>

namespace quillet::commands {

struct Installation {
  std::string root_dir;
  std::string config_path;
};

// The installation whose root directory is `root_dir`: toolchains.json sits there.
Installation installation_at(std::string root_dir);

}  // namespace quillet::commands
