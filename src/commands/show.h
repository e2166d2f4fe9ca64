// toolchain show: quillet's version, where its installation and configuration are,
// which toolchain a command line run here would reach and why, and its program.
#pragma once

#include <string_view>

#include "commands/installation.h"
#include "commands/json_document.h"
#include "output/output.h"
#include "support/result.h"

namespace quillet::commands {

// Writes one line for each, labels aligned. Made for finding out what is wrong, so
// a problem on the way (no configuration, an unreadable toolchain file, a missing
// program) is shown on its line and the command still succeeds; it fails only when
// its output cannot be written. As JSON, the same facts as members of one document.
Status show_installation(const Installation& paths, std::string_view version, const Output& output,
                         OutputFormat format);

}  // namespace quillet::commands
