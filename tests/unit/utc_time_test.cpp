#include "support/utc_time.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(UtcTime, ReadsTheStrictFormAsPosixTime) {
  const struct {
    const char* text;
    int64_t seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2027-02-01T00:00:00Z", 1801440000},
      {"2026-12-31T23:59:59Z", 1798761599},
      {"2024-02-29T12:00:00Z", 1709208000},           // a leap day
      {"2000-02-29T00:00:00Z", 951782400},            // divisible by 400: a leap year
      {"1969-12-31T23:59:59Z", -1},                   // before the epoch
      {"0000-01-01T00:00:00Z", -62167219200},
      {"9999-12-31T23:59:59Z", 253402300799},
      {"2027-02-01T00:00:00.999999999Z", 1801440000},  // the fraction dropped
      {"2027-02-01T00:00:00.5Z", 1801440000},
  };
  for (const auto& c : cases) {
    const std::optional<int64_t> seconds = utc_time_from_text(c.text);
    ASSERT_TRUE(seconds.has_value()) << c.text;
    EXPECT_EQ(*seconds, c.seconds) << c.text;
  }
}

TEST(UtcTime, RefusesEveryOtherForm) {
  for (const char* text : {
           "", "2027-02-01", "2027-02-01T00:00Z", "2027-02-01T00:00:00",
           "2027-02-01t00:00:00Z", "2027-02-01T00:00:00z", "2027-02-01 00:00:00Z",  // RFC 3339's lenient forms
           "2027-02-01T00:00:00+00:00", "2027-02-01T01:00:00+01:00", "2027-02-01T00:00:00-00:00",
           "2027-2-01T00:00:00Z", "27-02-01T00:00:00Z", "+2027-02-01T00:00:00Z", "12027-02-01T00:00:00Z",
           "2027-13-01T00:00:00Z", "2027-00-01T00:00:00Z", "2027-02-00T00:00:00Z", "2027-02-29T00:00:00Z",
           "1900-02-29T00:00:00Z", "2027-04-31T00:00:00Z", "2027-02-01T24:00:00Z", "2027-02-01T00:60:00Z",
           "2026-12-31T23:59:60Z",  // a leap second
           "2027-02-01T00:00:00.Z", "2027-02-01T00:00:00.1234567890Z", "2027-02-01T00:00:00Z ",
           " 2027-02-01T00:00:00Z", "2027-02-01T00:00:00ZZ", "2027-02-01T00:00:0aZ", "2027\xef\xbc\x8d" "02-01T00:00:00Z",
       }) {
    EXPECT_FALSE(utc_time_from_text(text).has_value()) << text;
  }
}

TEST(UtcTime, WritesTheFormItReads) {
  for (const int64_t seconds : {int64_t{0}, int64_t{1801440000}, int64_t{1709251199}, int64_t{-1},
                                int64_t{-62167219200}, int64_t{253402300799}}) {
    const std::string text = utc_time_text(seconds);
    EXPECT_EQ(utc_time_from_text(text), seconds) << text;
  }
  EXPECT_EQ(utc_time_text(1801440000), "2027-02-01T00:00:00Z");
  EXPECT_EQ(utc_time_text(-1), "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace quillet
