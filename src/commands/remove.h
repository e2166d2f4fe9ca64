// toolchain remove NAME: deletes one entry, refusing the default and alias targets.
#pragma once

#include <string>

#include "commands/installation.h"
#include "output/output.h"
#include "support/result.h"

namespace quillet::commands {

Status remove_toolchain(const std::string& name, const Installation& paths, const Output& output);

}  // namespace quillet::commands
