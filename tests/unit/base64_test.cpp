#include "support/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet {
namespace {

std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The test vectors of RFC 4648 section 10, and bytes of every value.
TEST(Base64, DecodesTheStandardsVectors) {
  const struct {
    const char* text;
    const char* bytes;
  } cases[] = {{"", ""},         {"Zg==", "f"},         {"Zm8=", "fo"},        {"Zm9v", "foo"},
               {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"}, {"Zm9vYmFy", "foobar"}, {"+/+/", "\xfb\xff\xbf"}};
  for (const auto& c : cases) {
    const std::optional<std::vector<uint8_t>> bytes = bytes_from_base64(c.text);
    ASSERT_TRUE(bytes.has_value()) << c.text;
    EXPECT_EQ(text_of(*bytes), c.bytes) << c.text;
    const std::string plain = c.bytes;
    EXPECT_EQ(base64_text(std::vector<uint8_t>(plain.begin(), plain.end())), c.text);
  }
  const std::optional<std::vector<uint8_t>> all = bytes_from_base64(
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJ"
      "TVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpa"
      "anqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+"
      "fr7/P3+/w==");
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 256u);
  for (size_t i = 0; i < all->size(); ++i) EXPECT_EQ((*all)[i], i);
  EXPECT_EQ(bytes_from_base64(base64_text(*all)), all);
}

// One text, one reading: what a lenient decoder would accept is refused.
TEST(Base64, RefusesEverythingButTheCanonicalForm) {
  for (const char* text : {
           "Zg",        // no padding
           "Zg=",       // padding cut short
           "Zm9",       // not a multiple of four
           "Zh==",      // unused bits set (section 3.5)
           "Zm9=",      // the same with one padding character
           "Zg==Zg==",  // padding before the end
           "Z===",      // three padding characters
           "Zm=v",      // padding inside a group
           "====",      // padding alone
           "Zm9v\n",    // a line break
           "Zm 9v",     // a space
           "Zm9v-_",    // the URL-safe alphabet (section 5)
           "Zm9v\xc3\xa9",
       }) {
    EXPECT_FALSE(bytes_from_base64(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace quillet
