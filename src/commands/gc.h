// toolchain gc: deletes the directories of managed versions that no configured
// toolchain uses any more, through the holding directory toolchains/pending_delete,
// and what interrupted installs left under toolchains/.incoming.
#pragma once

#include "commands/installation.h"
#include "output/output.h"
#include "support/result.h"

namespace quillet::commands {

Status collect_garbage(const Installation& paths, const Output& output);

// What collect_garbage would delete now, one line each with why, decided as it
// decides; deletes nothing, makes nothing (no holding directory, no lock file) and
// waits for no lock.
Status preview_garbage(const Installation& paths, const Output& output);

}  // namespace quillet::commands
