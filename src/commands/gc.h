// toolchain gc: deletes the directories of managed versions that no configured
// toolchain uses any more, through the holding directory toolchains/pending_delete.
#pragma once

#include "commands/installation.h"
#include "output/output.h"
#include "support/result.h"

namespace quillet::commands {

Status collect_garbage(const Installation& paths, const Output& output);

}  // namespace quillet::commands
