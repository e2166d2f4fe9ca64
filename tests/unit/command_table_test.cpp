// The command table: every command the parser can reach runs a handler of its own.
#include "app/command_table.h"

#include <gtest/gtest.h>

#include <set>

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
  // toolchain add managed|local|alias, remove, default, list, gc; which; delphi enable|disable|list|resolve.
  EXPECT_EQ(seen.size(), 12u);
  EXPECT_EQ(find_action({"toolchain", "nothing"}), nullptr);
  EXPECT_EQ(find_action({"toolchain", "tc"}), nullptr);
}

}  // namespace
}  // namespace quillet::app
