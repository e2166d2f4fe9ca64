// The `delphi` subcommands. They work on the default toolchain and on the registry
// they are given (the system's one, or an in-memory one in tests).
#pragma once

#include "cli/command_record.h"
#include "cli/shim_paths.h"
#include "delphi/experts.h"
#include "platform/registry.h"
#include "support/result.h"

namespace quillet::delphi {

// The loader DLLs of the configuration's default toolchain.
Result<LoaderPaths> loader_paths(const cli::ShimPaths& paths);

Status delphi_enable(const cli::ShimPaths& paths, const platform::Registry& registry);

// Needs no configuration: registrations can be removed whatever state it is in.
Status delphi_disable(const platform::Registry& registry);

Status delphi_list(const cli::ShimPaths& paths, const platform::Registry& registry);

Status delphi_resolve(const cli::ShimPaths& paths, const platform::Registry& registry,
                      const cli::DelphiCommand::Resolve& request);

}  // namespace quillet::delphi
