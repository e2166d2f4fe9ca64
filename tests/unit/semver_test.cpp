#include "support/semver.h"

#include <gtest/gtest.h>

#include <iterator>

namespace quillet {
namespace {

TEST(SemanticVersion, AcceptsTheStrictForms) {
  for (const char* text : {"0.0.0", "1.0.0", "2.1.0-beta.1", "2026.1.0-insider.1031", "1.0.0+build",
                           "1.0.0-alpha+001", "1.0.0+20130313144700", "1.0.0-0.3.7", "1.0.0-x-y-z.--",
                           "1.0.0-alpha.0valid", "1.0.0+001.0a", "18446744073709551615.0.0"}) {
    EXPECT_TRUE(is_semantic_version(text)) << text;
  }
}

TEST(SemanticVersion, RejectsEverythingElse) {
  for (const char* text : {"", "v1.0.0", "1.0", "1", "01.0.0", "1.00.0", "1.0.00", "latest", "pending_delete",
                           "1.0.0-", "1.0.0+", "1.0.0-01", "1.0.0-alpha..1", "1.0.0-alpha.", "1.0.0+a..b",
                           "1.0.0-a_b", "1.0.0+é", "1.0.0.0", " 1.0.0", "1.0.0 ", "1..0", "1.0.-1", "1.0.0++a",
                           "18446744073709551616.0.0", "a.b.c"}) {
    EXPECT_FALSE(is_semantic_version(text)) << text;
  }
}

// Each version ranks below the next: the example chain of semver.org section 11, a
// core number compared as a number, and build metadata that does not count.
TEST(SemanticVersion, PrecedenceFollowsTheRules) {
  const char* const chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                               "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "2.0.0", "2.1.0", "2.1.1", "2.10.0",
                               "10.0.0", "2026.2.0", "2026.10.0-beta.1"};
  for (size_t i = 0; i < std::size(chain); ++i) {
    for (size_t j = 0; j < std::size(chain); ++j) {
      EXPECT_EQ(semantic_version_less(chain[i], chain[j]), i < j) << chain[i] << " < " << chain[j];
    }
  }
  EXPECT_FALSE(semantic_version_less("1.0.0+b", "1.0.0+a"));
  EXPECT_FALSE(semantic_version_less("1.0.0+a", "1.0.0+b"));
}

}  // namespace
}  // namespace quillet
