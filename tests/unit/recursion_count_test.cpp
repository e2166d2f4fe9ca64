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

// Only the count after the limit is what a chain of quillets passes on; anything
// larger was set by something else and is refused as no count.
TEST(RecursionCount, TheLimitIsPassedOnlyByTheOneAfterIt) {
  toolchain::ResolvedToolchain resolved;
  resolved.name = "loop";
  resolved.cli_path = "/tc/bin/wrap";
  const std::string looped =
      "Toolchain 'loop' runs quillet again: quillet has already forwarded to quillet 21 times in a row, "
      "more than the 20 allowed.\nProgram path '/tc/bin/wrap'\nThat program, or one it starts, calls "
      "quillet (from PATH or by another path) and so forwards to itself; make it run the toolchain's "
      "own program instead.";
  const std::string no_count =
      "Toolchain 'loop' is not run: the inherited QUILLET_RECURSION_COUNT is more than 21, which is not a count "
      "of forwards, since quillet refuses at 21 and never passes on more.\nProgram path '/tc/bin/wrap'\n"
      "Something other than quillet set it; unset it where quillet is started.";
  const struct {
    uint32_t count;
    std::string refusal;
  } cases[] = {
      {0, ""}, {kRecursionLimit, ""}, {kRecursionLimit + 1, looped}, {kRecursionLimit + 2, no_count},
      {4294967295u, no_count},
  };
  for (const auto& c : cases) {
    const Status checked = check_recursion_count(resolved, c.count);
    EXPECT_EQ(checked.ok() ? std::vector<std::string>{} : checked.error().messages(),
              c.refusal.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.refusal})
        << c.count;
  }
}

}  // namespace
}  // namespace quillet::commands
