#include "app/classify.h"

#include <gtest/gtest.h>

namespace quillet::app {
namespace {

TEST(Classify, ForwardingRequests) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> name;
    std::vector<std::string> forwarded;
  };
  const Case cases[] = {
      {{}, std::nullopt, {}},
      {{"--help"}, std::nullopt, {"--help"}},
      {{"-V"}, std::nullopt, {"-V"}},
      {{"help"}, std::nullopt, {"help"}},
      {{"Toolchain", "list"}, std::nullopt, {"Toolchain", "list"}},
      {{"WHICH"}, std::nullopt, {"WHICH"}},
      {{"toolchains"}, std::nullopt, {"toolchains"}},
      {{"+nightly", "build", "x"}, "nightly", {"build", "x"}},
      {{"+"}, "", {}},
      {{"build", "+nightly"}, std::nullopt, {"build", "+nightly"}},
      {{"", "a"}, std::nullopt, {"", "a"}},
      {{"+beta", "toolchain", "list"}, "beta", {"toolchain", "list"}},
      {{"++x"}, "+x", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words{"quillet"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    const Invocation invocation = classify_invocation(words);
    ASSERT_TRUE(std::holds_alternative<ForwardRequest>(invocation));
    EXPECT_EQ(std::get<ForwardRequest>(invocation), (ForwardRequest{c.name, c.forwarded}));
  }
}

TEST(Classify, OwnCommandWordsAreExact) {
  for (const char* word : {"toolchain", "tc", "which", "delphi"}) EXPECT_TRUE(is_own_command_word(word));
  for (const char* word : {"Toolchain", "TC", "whic", "delphi ", "", "help", "--help", "+tc"}) {
    EXPECT_FALSE(is_own_command_word(word)) << word;
  }
}

}  // namespace
}  // namespace quillet::app
