// The nesting count that stops a toolchain program from running quillet again and
// again: what a value of the variable counts for, and where the limit lies.
#include <gtest/gtest.h>

#include "commands/forward.h"

namespace quillet::commands {
namespace {

TEST(RecursionCount, OnlyPlainDecimalDigitsCount) {
  const struct {
    std::optional<std::string_view> text;
    uint32_t count;
  } cases[] = {
      {std::nullopt, 0}, {"", 0},   {"0", 0},    {"7", 7},      {"20", 20},   {"007", 7},
      {"21", 21},        {"-1", 0}, {"+3", 0},   {" 3", 0},     {"3 ", 0},    {"3x", 0},
      {"0x15", 0},       {"1e3", 0}, {"٣", 0},   {"4294967295", 4294967295u},
      // Too large for the count, but still a count: far past the limit, not none.
      {"4294967296", 4294967295u}, {"99999999999999999999999", 4294967295u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_recursion_count(c.text), c.count) << (c.text ? std::string(*c.text) : "unset");
  }
}

TEST(RecursionCount, TheLimitIsPassedOnlyByTheOneAfterIt) {
  toolchain::ResolvedToolchain resolved;
  resolved.name = "loop";
  resolved.cli_path = "/tc/bin/wrap";
  EXPECT_TRUE(check_recursion_count(resolved, 0).ok());
  EXPECT_TRUE(check_recursion_count(resolved, kRecursionLimit).ok());
  const Status refused = check_recursion_count(resolved, kRecursionLimit + 1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().messages(),
            std::vector<std::string>{
                "Toolchain 'loop' runs quillet again: quillet has already forwarded to quillet 21 times in a row, "
                "more than the 20 allowed.\nProgram path '/tc/bin/wrap'\nThat program, or one it starts, calls "
                "quillet (from PATH or by another path) and so forwards to itself; make it run the toolchain's "
                "own program instead."});
  EXPECT_FALSE(check_recursion_count(resolved, 4294967295u).ok());
}

}  // namespace
}  // namespace quillet::commands
