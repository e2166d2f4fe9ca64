// On POSIX a variable's name is exact: an env entry of the toolchain spelt
// Quillet_Recursion_Count is another variable, which the count leaves alone.
#include <gtest/gtest.h>

#include "commands/forward.h"

namespace quillet::commands {
namespace {

TEST(RecursionCountNames, OnlyTheExactNameIsTheCount) {
  StringMap env{{"Quillet_Recursion_Count", "0"}, {"QUILLET_RECURSION_COUNT", "9"}};
  set_recursion_count(env, 1);
  EXPECT_EQ(env, (StringMap{{"Quillet_Recursion_Count", "0"}, {"QUILLET_RECURSION_COUNT", "1"}}));
}

}  // namespace
}  // namespace quillet::commands
