// Columns as a terminal counts them, and text shortened to them without a character
// or an escape cut in two.
#include "support/columns.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(Columns, CountsNeverBelowWhatATerminalShows) {
  const struct {
    const char* text;
    size_t columns;
  } cases[] = {
      {"", 0},
      {"quillet-2026.2.0.zip", 20},
      {"caf\xC3\xA9", 4},                    // é: one column
      {"\xE6\x97\xA5\xE6\x9C\xAC", 4},       // 日本: two each
      {"\xE2\x80\xA6", 2},                   // …: ambiguous, two in a CJK locale
      {"\xF0\x9F\x93\xA6", 2},               // 📦
      {"a\xFF" "b", 3},                      // a byte that is no UTF-8: U+FFFD, one column
      {"\\u202e", 6},                        // an escape shows as its six characters
  };
  for (const auto& c : cases) EXPECT_EQ(display_columns(c.text), c.columns) << c.text;
}

TEST(Columns, TheMiddleGivesWayAndTheEndKeepsTheFileName) {
  const std::string url = "https://mirror.example.com/quillet/2026.2.0/quillet-2026.2.0-windows-x64.zip";
  const struct {
    std::string text;
    size_t columns;
    std::string shortened;
  } cases[] = {
      {url, 200, url},
      {url, url.size(), url},
      // A third of what is left beside "…" to the beginning, the rest to the end.
      {url, 32, "https://mi\xE2\x80\xA6.2.0-windows-x64.zip"},
      {url, 2, "\xE2\x80\xA6"},
      {url, 1, "h"},
      {url, 0, ""},
      // Wide characters are kept whole; the column a wide one cannot fill stays empty.
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE5\x90\x8D\xE5\x89\x8D", 9,
       "\xE6\x97\xA5\xE2\x80\xA6\xE5\x90\x8D\xE5\x89\x8D"},
      // An escape that escape_controls wrote is never cut in two.
      {"abc\\u202edefghijklmnop", 12, "abc\xE2\x80\xA6jklmnop"},
      {"abc\\u202edefghijklmnop", 20, "abc\xE2\x80\xA6" "defghijklmnop"},
      {"abcdefghijklm\\u202exyz", 12, "abc\xE2\x80\xA6xyz"},
      {"abcdefghijklm\\u202exyz", 15, "abcd\xE2\x80\xA6\\u202exyz"},
  };
  for (const auto& c : cases) {
    const std::string shortened = shorten_middle(c.text, c.columns);
    EXPECT_EQ(shortened, c.shortened) << c.text << " in " << c.columns;
    EXPECT_LE(display_columns(shortened), c.columns);
  }
}

}  // namespace
}  // namespace quillet
