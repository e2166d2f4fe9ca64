// The members that a signed index adds to the release index: serial and expires.
#include <gtest/gtest.h>

#include <string>

#include "install/release_index.h"

namespace quillet::install {
namespace {

// The text under test comes from index_with; the refusals below expect this URL back in their
// message.
const Location kIndex{Location::Kind::network, "https://q.example/r/index.json", ""};

// The members go in front of "channels", so each non-empty string must end with its own comma.
// Before them stand 14 characters, so the -1 of a negative serial fills columns 25 and 26, and its
// error names column 26.
std::string index_with(const std::string& members) {
  return R"({"format": 1, )" + members + R"("channels": {}, "versions": {}})";
}

TEST(ReleaseIndexValidity, ReadsSerialAndExpiresAndKeepsTheBytes) {
  // An absent expires stays nullopt, distinct from an expiry at 0. The largest serial here is 2^64
  // - 1; half a second after 1970 began reads as 0, since the fraction is dropped.
  const struct {
    std::string members;
    IndexValidity validity;
  } cases[] = {
      {"", {}},
      {R"("serial": 0, )", {0, std::nullopt}},
      {R"("serial": 18446744073709551615, "expires": "2027-02-01T00:00:00Z", )",
       {18446744073709551615u, 1801440000}},
      {R"("expires": "1970-01-01T00:00:00.5Z", "serial": 12, )", {12, 0}},
  };
  for (const auto& c : cases) {
    const std::string text = "\xEF\xBB\xBF" + index_with(c.members) + "\n";
    Result<ReleaseIndex> index = parse_release_index(text, kIndex);
    ASSERT_TRUE(index.ok()) << text << "\n" << index.error().one_line();
    EXPECT_EQ(index->validity(), c.validity) << text;
    // The signature covers these, the byte order mark and the last line break too.
    EXPECT_EQ(index->bytes(), text);
  }
}

TEST(ReleaseIndexValidity, RefusesASerialOrExpiryOutOfForm) {
  // 2^64 is one past the largest serial, and the message shows it rounded as a floating-point
  // number. The +01:00 time is refused although it names the same instant as 2027-02-01T00:00:00Z.
  // The escape character must come back spelled out, not raw.
  const struct {
    std::string members;
    const char* cause;
  } cases[] = {
      {R"("serial": -1, )", "serial is -1, not a whole number from 0 up at line 1 column 26"},
      {R"("serial": 1.5, )", "serial is 1.5, not a whole number from 0 up"},
      {R"("serial": 18446744073709551616, )", "serial is 1.8446744073709552e19, not a whole number from 0 up"},
      {R"("serial": "3", )", "serial is not a number, not a whole number from 0 up"},
      {R"("serial": null, )", "serial is not a number, not a whole number from 0 up"},
      // Two serials in one signed text would let two readers see two indexes.
      {R"("serial": 1, "serial": 2, )", "duplicate field `serial`"},
      {R"("expires": "2027-02-01T00:00:00Z", "expires": "2099-01-01T00:00:00Z", )", "duplicate field `expires`"},
      {R"("expires": "2027-02-01T01:00:00+01:00", )",
       "expires is \"2027-02-01T01:00:00+01:00\", not a UTC time such as 2027-02-01T00:00:00Z (RFC 3339)"},
      {R"("expires": "2027-02-30T00:00:00Z", )", "expires is \"2027-02-30T00:00:00Z\", not a UTC time"},
      {R"("expires": "\u001b[2J", )", "expires is \"\\u{1b}[2J\", not a UTC time"},
      {R"("expires": 1801440000, )", "invalid type: integer `1801440000`, expected a string"},
  };
  for (const auto& c : cases) {
    const std::string text = index_with(c.members);
    Result<ReleaseIndex> index = parse_release_index(text, kIndex);
    ASSERT_FALSE(index.ok()) << text;
    EXPECT_EQ(index.error().message(), "Invalid release index: https://q.example/r/index.json") << text;
    // A substring is enough, because one_line also carries the message and a position, which just
    // the first case spells out.
    EXPECT_NE(index.error().one_line().find(c.cause), std::string::npos)
        << text << "\n  gave: " << index.error().one_line();
  }
}

}  // namespace
}  // namespace quillet::install
