// Help pages and usage lines of the command-line parser.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "args/command_def.h"
#include "args/styled_text.h"

namespace quillet::args {

// Help pages and long descriptions are wrapped to this many columns, the same on
// every terminal so that a page reads the same wherever it is shown.
inline constexpr size_t kHelpWidth = 100;

// The usage of `command` after "Usage: ": `command_path` (the program name and the
// command words, for example "quillet toolchain add managed"), then "[OPTIONS]" for
// optional options, the required options, the positionals and the subcommand.
void add_usage(StyledText& out, const CommandDef& command, std::string_view command_path);

// The help page of `command`; `long_page` is the --help form.
StyledText help_page(const CommandDef& command, std::string_view command_path, bool long_page);

// `text` broken at spaces into lines of at most `width` columns (a longer word stays
// whole); its own line breaks are kept.
std::vector<std::string> wrap_text(std::string_view text, size_t width);

}  // namespace quillet::args
