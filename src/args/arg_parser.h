// A small command-line parser. Commands and their arguments are declared as data;
// the parser matches words against them exactly (no abbreviations), renders help
// pages and usage lines, and words its rejections the way users know from modern
// command-line tools. It knows nothing about the commands of this program.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "args/command_def.h"
#include "args/styled_text.h"
#include "platform/console.h"

namespace quillet::args {

// A command line that reached a command: its path and the values of its arguments.
struct ParsedCommand {
  // The names of the matched subcommands below the root, aliases resolved.
  std::vector<std::string> path;
  // Options and single positionals by identifier, given or defaulted.
  std::map<std::string, std::string> values;
  // Multiple positionals by identifier, their words in order.
  std::map<std::string, std::vector<std::string>> lists;
  std::set<std::string> flags;

  std::optional<std::string> value(const std::string& id) const;
  bool flag(const std::string& id) const { return flags.count(id) != 0; }
};

// Everything the parser answers instead of a ParsedCommand: a help page, a version
// text or a rejection, with where it goes and how the process ends.
struct ParseOutcome {
  platform::StdStream stream = platform::StdStream::Err;
  int exit_code = 2;
  StyledText text;
};

using ParseResult = std::variant<ParsedCommand, ParseOutcome>;

// `words` is the whole command line, the program name first; usage lines show the
// last path component of that name as it was typed.
ParseResult parse_arguments(const CommandDef& root, const std::vector<std::string>& words);

// The help page of the command reached by `path` (names below the root); `long_page`
// is the --help form.
StyledText render_help(const CommandDef& root, std::string_view program, const std::vector<std::string>& path,
                       bool long_page);

// Jaro similarity of two texts, from 0 (nothing in common) to 1 (equal).
double jaro_similarity(std::string_view a, std::string_view b);

}  // namespace quillet::args
