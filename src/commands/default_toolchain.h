// toolchain default [NAME]: makes a configured toolchain the default, or shows the
// current default.
#pragma once

#include <optional>
#include <string>

#include "commands/installation.h"
#include "output/output.h"
#include "support/result.h"

namespace quillet::commands {

Status default_toolchain(const std::optional<std::string>& name, const Installation& paths, const Output& output);

}  // namespace quillet::commands
