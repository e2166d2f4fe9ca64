#include <gtest/gtest.h>

#include <string>

#include "support/text.h"

namespace quillet {
namespace {

// Every position relative to the eight-byte runs that ASCII is passed in, so that a
// fault at a run's edge or in the tail after the last whole run is still seen, and
// placed.
TEST(Utf8Validation, SeesEverySequenceWhereverItStands) {
  const struct {
    const char* sequence;
    bool valid;
  } cases[] = {
      {"\xC3\xA9", true},          {"\xE2\x9C\x93", true},  {"\xF0\x9F\x98\x80", true},
      {"\xE9", false},             {"\xC3", false},         {"\xC0\xAF", false},
      {"\xED\xA0\x80", false},     {"\xF4\x90\x80\x80", false}, {"\xFF", false},
  };
  for (const auto& c : cases) {
    for (size_t before = 0; before <= 17; ++before) {
      for (size_t after : {0, 1, 9}) {
        const std::string text = std::string(before, 'a') + c.sequence + std::string(after, 'b');
        EXPECT_EQ(is_valid_utf8(text), c.valid) << "before=" << before << " after=" << after;
        // A fault is placed at the byte that starts it.
        EXPECT_EQ(valid_utf8_length(text), c.valid ? text.size() : before) << "before=" << before;
      }
    }
  }
  EXPECT_TRUE(is_valid_utf8(std::string(64, 'x')));
  EXPECT_TRUE(is_valid_utf8(""));
}

}  // namespace
}  // namespace quillet
