// The files of an installation that the commands work on, named by its root.
#pragma once

#include <string>

#include "config/model.h"
#include "support/result.h"

namespace quillet::commands {

struct Installation {
  std::string root_dir;
  std::string config_path;
};

// The installation whose root directory is `root_dir`: toolchains.json sits there.
Installation installation_at(std::string root_dir);

// The installation's toolchains.json, loaded for a command that cannot do without it:
// a missing file is the error of a fresh installation, which says how to begin.
Result<config::ToolchainConfig> load_configuration(const Installation& paths);

}  // namespace quillet::commands
