// Windows takes variable names that differ only in letter case for one variable,
// beyond ASCII too; the launch and the merge of an alias chain fold them alike.
#include <gtest/gtest.h>

#include "platform/environment.h"

namespace quillet::platform {
namespace {

TEST(EnvironmentNames, SpellingsOfOneVariableShareAKey) {
  const std::pair<const char*, const char*> same[] = {
      {"Sample_Who", "SAMPLE_WHO"}, {"path", "PATH"}, {"caf\xC3\xA9", "CAF\xC3\x89"}, {"\xCF\x83", "\xCE\xA3"}};
  for (const auto& [a, b] : same) EXPECT_EQ(environment_name_key(a), environment_name_key(b)) << a;
  const std::pair<const char*, const char*> different[] = {{"PATH", "PATH_"}, {"A1", "A2"}, {"=C:", "=D:"}};
  for (const auto& [a, b] : different) EXPECT_NE(environment_name_key(a), environment_name_key(b)) << a;
}

}  // namespace
}  // namespace quillet::platform
