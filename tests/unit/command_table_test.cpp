// The command table: every command the parser can reach runs a handler of its own.
#include "app/command_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/command_words.h"

namespace quillet::app {
namespace {

void expect_group_or_handler(const CommandNode& node, std::vector<std::string> path, std::set<const Action*>& seen) {
  SCOPED_TRACE(::testing::PrintToString(path));
  if (node.children.empty()) {
    ASSERT_TRUE(node.action.has_value()) << "a command without subcommands needs a handler";
    EXPECT_EQ(find_action(path), &*node.action);
    EXPECT_TRUE(node.action->build && node.action->run);
    seen.insert(&*node.action);
    return;
  }
  EXPECT_FALSE(node.action.has_value()) << "a group chooses a subcommand and runs nothing itself";
  EXPECT_EQ(find_action(path), nullptr);
  for (const CommandNode& child : node.children) {
    std::vector<std::string> below = path;
    below.push_back(child.def.name);
    expect_group_or_handler(child, below, seen);
  }
}

TEST(CommandTable, EveryCommandIsAGroupOrHasAHandler) {
  std::set<const Action*> seen;
  expect_group_or_handler(command_table(), {}, seen);
  // toolchain add managed|local|alias, install, update, mirror, self-update, remove,
  // default, list, gc, show, completions, completion-words; which; delphi
  // enable|disable|list|resolve.
  EXPECT_EQ(seen.size(), 19u);
  EXPECT_EQ(find_action({"toolchain", "nothing"}), nullptr);
  EXPECT_EQ(find_action({"toolchain", "tc"}), nullptr);
}

// Classification knows the first words from their list alone: a command added to the
// table's root with a word of its own would be forwarded, and one dropped would still
// be classified as the program's own.
TEST(CommandTable, TheRootsWordsAreTheOwnCommandWords) {
  std::vector<std::string_view> table_words;
  for (const CommandNode& command : command_table().children) {
    table_words.push_back(command.def.name);
    for (const args::CommandAlias& alias : command.def.aliases) table_words.push_back(alias.name);
  }
  std::vector<std::string_view> listed(words::kOwnCommandWords.begin(), words::kOwnCommandWords.end());
  std::sort(table_words.begin(), table_words.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(table_words, listed);
}

}  // namespace
}  // namespace quillet::app
