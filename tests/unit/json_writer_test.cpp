#include "config/json_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace quillet::config {
namespace {

std::string double_text(double value) {
  std::string out;
  append_json_double(out, value);
  return out;
}

TEST(JsonWriter, DoublesUsePlainFormInsideTheRangeAndExponentsOutside) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},          {0.1, "0.1"},          {123.25, "123.25"},     {0.00001, "0.00001"},
      {1e22, "1e22"},        {1.5e-7, "1.5e-7"},    {0.0, "0.0"},           {-0.0, "-0.0"},
      {-2.5, "-2.5"},        {1e16, "1e16"},        {9999999999999998.0, "9999999999999998.0"},
      {9.99e-6, "9.99e-6"},  {-1.5e300, "-1.5e300"}, {123456789012.5, "123456789012.5"},
      {0.000123, "0.000123"}, {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {5e-324, "5e-324"},    {18446744073709551616.0, "1.8446744073709552e19"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(double_text(c.value), c.text) << c.text;
    EXPECT_EQ(std::strtod(double_text(c.value).c_str(), nullptr), c.value) << c.text;
  }
}

TEST(JsonWriter, EscapesQuotesBackslashesAndControlCharactersOnly) {
  std::string out;  // the 18th byte is the NUL that ends the literal
  append_json_string(out, std::string("a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f\xc3\xa9", 18));
  EXPECT_EQ(out, "\"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\\u0000\"");
}

// Output for scripts may be shown on a terminal too: every control character is
// escaped, and what is not UTF-8 comes out as UTF-8 that a JSON reader takes.
TEST(JsonWriter, ShownStringsEscapeEveryControlCharacterAndAreAlwaysUtf8) {
  const struct {
    std::string text;
    const char* json;
  } cases[] = {
      {"plain \xc3\xa9lan \xe6\x97\xa5\xf0\x9f\x98\x80", "\"plain \xc3\xa9lan \xe6\x97\xa5\xf0\x9f\x98\x80\""},
      {std::string("a\"b\\c\n\x1b[31m\0", 12), "\"a\\\"b\\\\c\\n\\u001b[31m\\u0000\""},
      {"del\x7f c1\xc2\x9b bidi\xe2\x80\xae\xe2\x81\xa6", "\"del\\u007f c1\\u009b bidi\\u202e\\u2066\""},
      // A byte that starts no UTF-8, and a lone surrogate as WTF-8 holds one.
      {"x\xffy\xed\xa0\x80z", "\"x\xef\xbf\xbdy\xef\xbf\xbdz\""},
  };
  for (const auto& c : cases) {
    JsonWriter writer(JsonStrings::shown);
    writer.string(c.text);
    EXPECT_EQ(writer.text(), c.json) << c.json;
  }
}

TEST(JsonWriter, NestsWithTwoSpacesAndWritesEmptyContainersOnOneLine) {
  JsonObject inner{{"n", JsonValue{nullptr}}, {"list", JsonValue{JsonArray{JsonValue{uint64_t{1}}, JsonValue{int64_t{-2}}}}}};
  JsonObject outer{{"empty_object", JsonValue{JsonObject{}}},
                   {"empty_array", JsonValue{JsonArray{}}},
                   {"inner", JsonValue{inner}},
                   {"flag", JsonValue{false}},
                   {"max", JsonValue{std::numeric_limits<uint64_t>::max()}},
                   {"min", JsonValue{std::numeric_limits<int64_t>::min()}}};
  JsonWriter writer;
  writer.value(JsonValue{outer});
  EXPECT_EQ(writer.text(),
            "{\n"
            "  \"empty_object\": {},\n"
            "  \"empty_array\": [],\n"
            "  \"inner\": {\n"
            "    \"n\": null,\n"
            "    \"list\": [\n"
            "      1,\n"
            "      -2\n"
            "    ]\n"
            "  },\n"
            "  \"flag\": false,\n"
            "  \"max\": 18446744073709551615,\n"
            "  \"min\": -9223372036854775808\n"
            "}");
}

}  // namespace
}  // namespace quillet::config
