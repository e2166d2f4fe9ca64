#include "support/semver.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quillet
