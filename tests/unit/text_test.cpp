#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/text.h"

namespace quillet {
namespace {

TEST(DecodeUtf8, ReadsOneScalarOrPassesOneByte) {
  const struct {
    std::string bytes;
    std::optional<char32_t> value;
    size_t advance;
  } cases[] = {
      {"a", U'a', 1},
      {"\xC3\xA9", U'\u00E9', 2},
      {"\xE2\x9C\x93", U'\u2713', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {"\x80", std::nullopt, 1},                // a continuation byte starts nothing
      {"\xC0\xAF", std::nullopt, 1},            // overlong '/'
      {"\xE0\x80\xAF", std::nullopt, 1},        // overlong '/'
      {"\xED\xA0\x80", std::nullopt, 1},        // a surrogate
      {"\xF4\x90\x80\x80", std::nullopt, 1},    // beyond U+10FFFF
      {"\xE2\x9C", std::nullopt, 1},            // cut short
      {"\xE2\x41\x41", std::nullopt, 1},        // not followed by continuation bytes
      {"\xF8\x88\x80\x80\x80", std::nullopt, 1},  // five-byte forms are gone
  };
  for (const auto& c : cases) {
    const std::string text = c.bytes + "z";
    size_t i = 0;
    EXPECT_EQ(decode_utf8(text, i), c.value) << testing::PrintToString(c.bytes);
    EXPECT_EQ(i, c.advance) << testing::PrintToString(c.bytes);
  }
}

// Windows text is any sequence of UTF-16 units; as WTF-8 it comes back unit for unit,
// and only what is Unicode passes as UTF-8.
TEST(Wtf8, CarriesEveryUtf16UnitThereAndBack) {
  const struct {
    std::u16string units;
    std::string bytes;
  } cases[] = {
      {u"", ""},
      {u"build", "build"},
      {u"caf\u00E9 \u20AC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},  // a pair is one scalar value, never two halves
      {u"\uFFFD", "\xEF\xBF\xBD"},          // the replacement character is only itself
      {{0xD800}, "\xED\xA0\x80"},
      {{0xDBFF}, "\xED\xAF\xBF"},
      {{0xDC00}, "\xED\xB0\x80"},
      {{0xDFFF}, "\xED\xBF\xBF"},
      {{u'a', 0xD83D, u'b'}, "a\xED\xA0\xBD" "b"},  // a lead that nothing follows up
      {{0xDE00, 0xD83D}, "\xED\xB8\x80\xED\xA0\xBD"},  // a trail before its lead: two lone ones
      {{0xD800, 0xD800, 0xDC00}, "\xED\xA0\x80\xF0\x90\x80\x80"},
  };
  for (const auto& c : cases) {
    const std::string label = testing::PrintToString(c.bytes);
    EXPECT_EQ(utf16_to_wtf8(c.units), c.bytes) << label;
    EXPECT_EQ(wtf8_to_utf16(c.bytes), c.units) << label;
    const bool unicode = utf16_to_utf8(c.units).has_value();
    EXPECT_EQ(is_valid_utf8(c.bytes), unicode) << label;
    if (unicode) {
      EXPECT_EQ(utf8_to_utf16(c.bytes), c.units) << label;
    }
  }
}

TEST(Wtf8, BytesThatAreNotWtf8BecomeReplacementCharacters) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"\xFF", u"\uFFFD"},
      {"a\xED\xA0", u"a\uFFFD\uFFFD"},        // a surrogate cut short
      {"\xED\xC0\x80", u"\uFFFD\uFFFD\uFFFD"},  // not a continuation byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},          // overlong
  };
  for (const auto& [bytes, units] : cases) EXPECT_EQ(wtf8_to_utf16(bytes), units) << testing::PrintToString(bytes);
}

// What a redirected stream gets: Unicode, each lone surrogate one U+FFFD.
TEST(Wtf8, BecomesValidUtf8WithAReplacementForEachLoneSurrogate) {
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xED\xB3\xA9", "caf\xEF\xBF\xBD"},
      {"\xED\xA0\x80\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80\xF0\x90\x80\x80", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
  };
  for (const auto& [wtf8, utf8] : cases) EXPECT_EQ(wtf8_to_utf8_lossy(wtf8), utf8) << testing::PrintToString(wtf8);
}

TEST(Utf8SequenceLength, FollowsTheLeadByte) {
  const std::pair<unsigned char, size_t> cases[] = {{0x00, 1}, {0x7F, 1}, {0x80, 1}, {0xBF, 1}, {0xC2, 2},
                                                    {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF4, 4}};
  for (const auto& [lead, length] : cases) EXPECT_EQ(utf8_sequence_length(lead), length) << int{lead};
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower(std::string_view("BDS-Xe_7 @[`{")), "bds-xe_7 @[`{");
  // Bytes of other characters are left alone: "É" is not "é".
  EXPECT_EQ(ascii_lower(std::string_view("\xC3\x89")), "\xC3\x89");
  EXPECT_TRUE(equals_ignoring_ascii_case(std::string_view("ELaunch"), std::string_view("elAUNCH")));
  EXPECT_FALSE(equals_ignoring_ascii_case(std::string_view("\xC3\x89"), std::string_view("\xC3\xA9")));
  EXPECT_FALSE(equals_ignoring_ascii_case(std::string_view("bds"), std::string_view("bds2")));
  EXPECT_FALSE(equals_ignoring_ascii_case(std::string_view("@"), std::string_view("`")));
  EXPECT_TRUE(equals_ignoring_ascii_case(std::u16string_view(u"Experts x64"), std::u16string_view(u"EXPERTS X64")));
  EXPECT_FALSE(equals_ignoring_ascii_case(std::u16string_view(u"\u00C9"), std::u16string_view(u"\u00E9")));
}

TEST(EscapeControls, WritesOutEveryControlCharacterAndKeepsTheRest) {
  const struct {
    std::string_view text;
    std::string_view shown;
  } cases[] = {
      {"nightly", "nightly"},
      {"b\x1b[31mRED", "b\\u001b[31mRED"},
      {std::string_view("a\0b", 3), "a\\0b"},
      {"tab\there\r\n", "tab\\u0009here\\u000d\\u000a"},
      {"\x01\x1f\x7f", "\\u0001\\u001f\\u007f"},
      // C1 controls as UTF-8 (U+009B is a terminal's CSI on its own), but not the
      // characters beside them.
      {"\xC2\x9B" "31m \xC2\x80 \xC2\xA0 \xC3\xA9", "\\u009b31m \\u0080 \xC2\xA0 \xC3\xA9"},
      // A byte that is not UTF-8 is kept, but for 80..9F: an 8-bit terminal reads
      // 9B alone as CSI.
      {"\xC2", "\xC2"},
      {"\x9B" "2J \xFF \xE9t\xE9", "\\x9b2J \xFF \xE9t\xE9"},
      {"\xC2\x9B" "\x9B", "\\u009b\\x9b"},
      // The bidirectional controls, which reorder what follows them, but not the
      // characters beside them (U+200D joins emoji, U+202F is a narrow space).
      {"q\u202Egpj.exe", "q\\u202egpj.exe"},
      {"\u061C\u200E\u200F\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069",
       "\\u061c\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069"},
      {"\u200D\u202F\u2065\u2070\u061B", "\u200D\u202F\u2065\u2070\u061B"},
      // Windows paths keep their backslashes.
      {"C:\\src\\manual", "C:\\src\\manual"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.text), c.shown) << c.shown;
}

TEST(Join, PutsTheSeparatorOnlyBetweenItems) {
  using Items = std::vector<std::string>;
  EXPECT_EQ(join(Items{}, ", "), "");
  EXPECT_EQ(join(Items{"a"}, ", "), "a");
  EXPECT_EQ(join(Items{"a", "b", "c"}, ", "), "a, b, c");
  // Empty items keep their place.
  EXPECT_EQ(join(Items{"", "b", ""}, "\n"), "\nb\n");
  EXPECT_EQ(join(std::vector<std::string_view>{"C:", "x"}, "\\"), "C:\\x");
}

}  // namespace
}  // namespace quillet
