// Where the installation lives: the root is the parent of the executable's directory.
#pragma once

#include <string_view>

#include "commands/installation.h"
#include "support/result.h"

namespace quillet::app {

// The installation whose executable is `executable_path`.
Result<commands::Installation> installation_from_executable(std::string_view executable_path);

}  // namespace quillet::app
