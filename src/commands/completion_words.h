// The words that the shells' completion scripts ask of quillet while a user types:
// the names of the configured toolchains, and the channels of the managed ones
// (what an install may name without a look at any index). They are read from
// toolchains.json alone, with nothing resolved and nothing fetched, so that a
// completion costs less than a forward.
#pragma once

#include <string_view>

#include "commands/installation.h"
#include "output/output.h"
#include "support/result.h"

namespace quillet::commands {

inline constexpr std::string_view kToolchainNamesList = "toolchains";
inline constexpr std::string_view kChannelsList = "channels";

// The words of `list` (one of the two above), one a line, in file order and each
// once. A word that holds a control character is left out: no shell could insert it,
// and a line break in it would make two words. Without toolchains.json there are
// none.
Status print_completion_words(std::string_view list, const Installation& paths, const Output& output);

}  // namespace quillet::commands
