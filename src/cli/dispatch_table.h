// The handler of every command, chosen by the variant of the parsed record.
#pragma once

#include "cli/classify.h"
#include "cli/shim_paths.h"
#include "support/result.h"

namespace quillet::cli {

Status handle_forward(ForwardRequest request, const ShimPaths& paths);
Status handle_own_command(ShimCli command, const ShimPaths& paths);

}  // namespace quillet::cli
