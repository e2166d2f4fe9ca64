// Windows takes variable names in any letter case for one variable: an env entry of
// the toolchain spelt Quillet_Recursion_Count would be the count in the child's
// environment, so the count that is set must be the only such entry.
#include <gtest/gtest.h>

#include "commands/forward.h"

namespace quillet::commands {
namespace {

TEST(RecursionCountNames, ASpellingInOtherLetterCaseGivesWayToTheCount) {
  const struct {
    StringMap env;
    StringMap expected;
  } cases[] = {
      {{{"Quillet_Recursion_Count", "0"}}, {{"QUILLET_RECURSION_COUNT", "1"}}},
      {{{"quillet_recursion_count", "0"}, {"PATH", "p"}, {"QUILLET_RECURSION_COUNT", "9"}},
       {{"PATH", "p"}, {"QUILLET_RECURSION_COUNT", "1"}}},
  };
  for (const auto& c : cases) {
    StringMap env = c.env;
    set_recursion_count(env, 1);
    EXPECT_EQ(env, c.expected) << env.size();
  }
}

}  // namespace
}  // namespace quillet::commands
