// The program's own commands, one row each: the words, arguments and help texts of
// every command (the parser's tree is derived from them), and for every leaf what
// builds its record and which handler runs it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/record.h"
#include "args/arg_parser.h"
#include "args/command_def.h"
#include "commands/installation.h"
#include "output/output.h"
#include "support/result.h"

namespace quillet::app {

// What a handler is given besides its record.
struct Context {
  const commands::Installation& installation;
  const Output& output;
};

// A leaf's record builder and handler. The parser has already checked the words,
// so building cannot fail.
struct Action {
  std::function<Record(const args::ParsedCommand&)> build;
  std::function<Status(const Record&, const Context&)> run;
};

// A command: its definition without subcommands, then either an action (a leaf) or
// the commands below it (a group).
struct CommandNode {
  args::CommandDef def;
  std::optional<Action> action;
  std::vector<CommandNode> children;
};

// The root command "quillet" with everything below it.
const CommandNode& command_table();

// The parser's tree of the table.
args::CommandDef build_command_tree();

// The action of the leaf that `path` (names below the root, aliases resolved) reaches;
// null for a group or a path the table does not hold.
const Action* find_action(const std::vector<std::string>& path);

}  // namespace quillet::app
