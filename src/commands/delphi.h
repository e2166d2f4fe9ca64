// The `delphi` subcommands. They work on the default toolchain and on the registry
// they are given (the system's one, or an in-memory one in tests).
#pragma once

#include <optional>
#include <string>

#include "commands/installation.h"
#include "commands/json_document.h"
#include "output/output.h"
#include "delphi/experts.h"
#include "platform/registry.h"
#include "support/result.h"

namespace quillet::commands {

// The loader DLLs of the configuration's default toolchain. A managed version that
// is missing is installed first, its lines on the standard error of `output`.
Result<delphi::LoaderPaths> loader_paths(const Installation& paths, const Output& output);

Status delphi_enable(const Installation& paths, const platform::Registry& registry, const Output& output);

// Needs no configuration: registrations can be removed whatever state it is in.
Status delphi_disable(const platform::Registry& registry);

// One line per IDE environment, or the same as one JSON document.
Status delphi_list(const Installation& paths, const platform::Registry& registry, const Output& output,
                   OutputFormat format = OutputFormat::text);

// The environment of the IDE of file version `version` and architecture `arch`,
// under the alternative registry key `reg_key` when there is one.
Status delphi_resolve(const Installation& paths, const platform::Registry& registry, const std::string& version,
                      const std::string& arch, const std::optional<std::string>& reg_key, const Output& output);

}  // namespace quillet::commands
