// Faults in the JSON text itself: each message with the place where reading
// stopped, as users see it under "Failed to parse config JSON".
#include <gtest/gtest.h>

#include <string>

#include "config/config_reader.h"

namespace quillet::config {
namespace {

std::string outcome(const std::string& text) {
  Result<ToolchainConfig> config = parse_config(text);
  return config ? "ok" : config.error().message();
}

// A valid file with `value` as the value of an unknown key, after 46 bytes.
std::string with_extra(const std::string& value) {
  return R"({"default_toolchain":"a","toolchains":{},"x": )" + value + "}";
}

struct Case {
  std::string text;
  std::string outcome;
};

template <size_t N>
void check(const Case (&cases)[N]) {
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << c.text;
}

TEST(ConfigSyntax, EndOfText) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n\t\r\n  ", "EOF while parsing a value at line 3 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":[", "EOF while parsing a list at line 1 column 6"},
      {"{\"a\":[1", "EOF while parsing a list at line 1 column 7"},
      {"{\"a\":[1,", "EOF while parsing a value at line 1 column 8"},
      {"{\"a\":\"xy", "EOF while parsing a string at line 1 column 8"},
      {"{\"a\":\"x\\", "EOF while parsing a string at line 1 column 8"},
      {"{\"a\":\"\\u12", "EOF while parsing a string at line 1 column 10"},
      {"{\"a\":\"\\uD800", "EOF while parsing a string at line 1 column 12"},
      {"{\"a\":\"\\uD800\\", "EOF while parsing a string at line 1 column 13"},
      {"{\"a\":tru", "EOF while parsing a value at line 1 column 8"},
      {"{\"a\":-", "EOF while parsing a value at line 1 column 6"},
      {"{\"a\":1.", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1e", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1e-", "EOF while parsing a value at line 1 column 8"},
      {"{\"ke", "EOF while parsing a string at line 1 column 4"},
  };
  check(cases);
}

TEST(ConfigSyntax, UnexpectedCharacters) {
  const Case cases[] = {
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\n\n  x", "expected value at line 3 column 3"},
      {"{\"a\":x}", "expected value at line 1 column 6"},
      {"{\"a\":[,1]}", "expected value at line 1 column 7"},
      {"{\"a\":'x'}", "expected value at line 1 column 6"},
      {"{\"a\":nul}", "expected ident at line 1 column 9"},
      {"{\"a\":nulL}", "expected ident at line 1 column 9"},
      {"{\"a\":trux}", "expected ident at line 1 column 9"},
      {"{\"a\":fals}", "expected ident at line 1 column 10"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":[1 2]}", "expected `,` or `]` at line 1 column 9"},
      {"{\"a\":[1}", "expected `,` or `]` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,,}", "key must be a string at line 1 column 8"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":[1,]}", "trailing comma at line 1 column 9"},
      {"{\"a\":{\"b\":1 ,\n }}", "trailing comma at line 2 column 2"},
      {"{\"default_toolchain\":\"a\",\"toolchains\":{}} x", "trailing characters at line 1 column 43"},
      {"{\"default_toolchain\":\"a\",\"toolchains\":{}}{}", "trailing characters at line 1 column 42"},
      {"{\"default_toolchain\":\"a\",\"toolchains\":{}}\n\t \r\n", "ok"},
      // A comment is not whitespace.
      {"{ // note\n}", "key must be a string at line 1 column 3"},
  };
  check(cases);
}

TEST(ConfigSyntax, Numbers) {
  const Case cases[] = {
      {with_extra("01"), "invalid number at line 1 column 48"},
      {with_extra("-01"), "invalid number at line 1 column 49"},
      {with_extra("-x"), "invalid number at line 1 column 48"},
      {with_extra("+1"), "expected value at line 1 column 47"},
      {with_extra(".5"), "expected value at line 1 column 47"},
      {with_extra("1.}"), "invalid number at line 1 column 49"},
      {with_extra("1.e5"), "invalid number at line 1 column 49"},
      {with_extra("1e}"), "invalid number at line 1 column 49"},
      {with_extra("1e+}"), "invalid number at line 1 column 50"},
      {with_extra("1x"), "expected `,` or `}` at line 1 column 48"},
      {with_extra("1e400"), "number out of range at line 1 column 51"},
      {with_extra("-1e400"), "number out of range at line 1 column 52"},
      {with_extra("0.00001e309"), "ok"},
      {with_extra(std::string(309, '9')), "number out of range at line 1 column 355"},
      // An exponent beyond 32 bits is refused at the digit that overflows it.
      {with_extra("1e99999999999"), "number out of range at line 1 column 58"},
      {with_extra("0e99999999999"), "ok"},
      {with_extra("1e-99999999999"), "ok"},
      {with_extra("1e-400"), "ok"},
      {with_extra("123456789012345678901234567890"), "ok"},
      {with_extra("-0.0e+00"), "ok"},
  };
  check(cases);
}

TEST(ConfigSyntax, Strings) {
  const Case cases[] = {
      {"{\"a\":\"\\x\"}", "invalid escape at line 1 column 8"},
      {"{\"a\":\"\\U0041\"}", "invalid escape at line 1 column 8"},
      // A bad hex digit is reported after the four places of the escape.
      {"{\"a\":\"\\u12G4\"}", "invalid escape at line 1 column 12"},
      {"{\"a\":\"\\u1\"}  ", "invalid escape at line 1 column 12"},
      {"{\"a\":\"\\uDC00\"}", "lone leading surrogate in hex escape at line 1 column 12"},
      {"{\"a\":\"\\uD800x\"}", "unexpected end of hex escape at line 1 column 13"},
      {"{\"a\":\"\\uD800\\n\"}", "unexpected end of hex escape at line 1 column 14"},
      {"{\"a\":\"\\uD800\\u0041\"}", "lone leading surrogate in hex escape at line 1 column 18"},
      {"{\"a\":\"\\uD800\\uD800\"}", "lone leading surrogate in hex escape at line 1 column 18"},
      {"{\"a\":\"x\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {"{\"a\":\"x\ty\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      // A raw line feed ends its line before the fault is placed.
      {"{\"a\":\"x\ny\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
  };
  check(cases);
}

// Plain text is passed over several bytes at a time: a quote, a backslash or a
// control character must be seen at any place of a string, and the bytes just
// beside those values must not stop it.
TEST(ConfigSyntax, StringsEndWhereverTheirSpecialBytesFall) {
  const std::string plain = "a\x7f!]#[ b~c!d]e#f[g h";
  const std::string start = R"({"toolchains":{},"default_toolchain":")";  // 38 bytes
  for (size_t length = 0; length <= 20; ++length) {
    const std::string text = plain.substr(0, length);
    const Result<ToolchainConfig> whole = parse_config(start + text + "\"}");
    ASSERT_TRUE(whole.ok()) << length;
    EXPECT_EQ(whole->default_toolchain.str(), text);
    for (size_t at = 0; at <= length; ++at) {
      const std::string before = text.substr(0, at);
      const std::string after = text.substr(at);
      const Result<ToolchainConfig> escaped = parse_config(start + before + "\\\"" + after + "\\\\\"}");
      ASSERT_TRUE(escaped.ok()) << length << " " << at;
      EXPECT_EQ(escaped->default_toolchain.str(), before + "\"" + after + "\\");
      EXPECT_EQ(outcome(start + before + "\x1f" + after + "\"}"),
                "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                    std::to_string(start.size() + at + 1));
    }
  }
}

std::string nested(int levels) {
  return with_extra(std::string(static_cast<size_t>(levels), '[') + std::string(static_cast<size_t>(levels), ']'));
}

TEST(ConfigSyntax, NestingIsLimitedTo127Levels) {
  // The top-level object is the first level.
  EXPECT_EQ(outcome(nested(126)), "ok");
  EXPECT_EQ(outcome(nested(127)), "recursion limit exceeded at line 1 column 173");
  EXPECT_EQ(outcome(with_extra(std::string(100000, '['))), "recursion limit exceeded at line 1 column 173");

  std::string objects;
  for (int i = 0; i < 126; ++i) objects += "{\"k\":";
  EXPECT_EQ(outcome(with_extra(objects + "1" + std::string(126, '}'))), "ok");
  EXPECT_EQ(outcome(with_extra(objects + "{}" + std::string(126, '}'))),
            "recursion limit exceeded at line 1 column " + std::to_string(46 + 126 * 5 + 1));

  // Depth is given back when a container closes.
  std::string siblings;
  for (int i = 0; i < 300; ++i) siblings += "[[[]]],";
  EXPECT_EQ(outcome(with_extra("[" + siblings + "1]")), "ok");
}

}  // namespace
}  // namespace quillet::config
