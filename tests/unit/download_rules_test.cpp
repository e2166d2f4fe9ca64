// The rules that both download implementations follow.
#include "platform/download_rules.h"

#include <gtest/gtest.h>

namespace quillet::platform {
namespace {

TEST(DownloadRules, StatusesLeadToTheirActions) {
  const struct {
    int status;
    StatusAction action;
  } cases[] = {
      {200, StatusAction::Body},     {206, StatusAction::Body},     {204, StatusAction::Fail},
      {301, StatusAction::Redirect}, {302, StatusAction::Redirect}, {303, StatusAction::Redirect},
      {307, StatusAction::Redirect}, {308, StatusAction::Redirect}, {304, StatusAction::Fail},
      {400, StatusAction::Fail},     {403, StatusAction::Fail},     {404, StatusAction::Fail},
      {416, StatusAction::Fail},     {408, StatusAction::Retry},    {429, StatusAction::Retry},
      {500, StatusAction::Retry},    {502, StatusAction::Retry},    {503, StatusAction::Retry},
      {599, StatusAction::Retry},    {600, StatusAction::Fail},     {0, StatusAction::Fail},
  };
  for (const auto& c : cases) EXPECT_EQ(status_action(c.status), c.action) << c.status;
}

TEST(DownloadRules, PausesGrowBetweenRetries) {
  EXPECT_EQ(kDownloadRetries, 3);
  EXPECT_EQ(retry_pause(0), std::chrono::seconds(1));
  EXPECT_EQ(retry_pause(1), std::chrono::seconds(2));
  EXPECT_EQ(retry_pause(2), std::chrono::seconds(4));
  EXPECT_EQ(retry_pause(2, std::chrono::milliseconds(50)), std::chrono::milliseconds(200));
}

TEST(DownloadRules, ResumesOnlyWithByteRangesAndAStrongValidator) {
  const struct {
    const char* accept_ranges;
    const char* etag;
    const char* last_modified;
    std::optional<std::string> validator;
  } cases[] = {
      {"bytes", "\"abc\"", "Tue, 15 Dec 2026 10:00:00 GMT", "\"abc\""},
      {"Bytes", "\"abc\"", "", "\"abc\""},
      {"bytes", "", "Tue, 15 Dec 2026 10:00:00 GMT", "Tue, 15 Dec 2026 10:00:00 GMT"},
      // A weak ETag cannot go in If-Range.
      {"bytes", "W/\"abc\"", "Tue, 15 Dec 2026 10:00:00 GMT", "Tue, 15 Dec 2026 10:00:00 GMT"},
      {"bytes", "W/\"abc\"", "", std::nullopt},
      {"bytes", "", "", std::nullopt},
      // Without Accept-Ranges a server may well send the whole file again.
      {"", "\"abc\"", "Tue, 15 Dec 2026 10:00:00 GMT", std::nullopt},
      {"none", "\"abc\"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resume_validator(c.accept_ranges, c.etag, c.last_modified), c.validator)
        << c.accept_ranges << " " << c.etag << " " << c.last_modified;
  }
}

TEST(DownloadRules, RangeAnswersContinueRestartOrAreRefused) {
  EXPECT_EQ(range_answer(100, 206, 100), RangeAnswer::Continue);
  EXPECT_EQ(range_answer(100, 200, std::nullopt), RangeAnswer::Restart);
  // Bytes from elsewhere would corrupt the file.
  EXPECT_EQ(range_answer(100, 206, 0), RangeAnswer::Invalid);
  EXPECT_EQ(range_answer(100, 206, std::nullopt), RangeAnswer::Invalid);
}

TEST(DownloadRules, ContentRangeGivesItsFirstByte) {
  EXPECT_EQ(content_range_start("bytes 100-199/200"), 100u);
  EXPECT_EQ(content_range_start("bytes 0-0/*"), 0u);
  EXPECT_EQ(content_range_start("BYTES 7-9/10"), 7u);
  EXPECT_EQ(content_range_start("bytes */200"), std::nullopt);
  EXPECT_EQ(content_range_start("bytes 100"), std::nullopt);
  EXPECT_EQ(content_range_start("items 1-2/3"), std::nullopt);
  EXPECT_EQ(content_range_start(""), std::nullopt);
}

TEST(DownloadRules, RedirectsNeverLeaveTlsNorReachOutOverPlainHttp) {
  const struct {
    const char* from;
    const char* location;
    std::optional<std::string> target;
  } cases[] = {
      {"https://a.example/x/y.zip", "https://b.example/z.zip", "https://b.example/z.zip"},
      {"https://a.example/x/y.zip", "/z.zip", "https://a.example/z.zip"},
      {"https://a.example:8443/x/y.zip?q", "z.zip", "https://a.example:8443/x/z.zip"},
      {"https://a.example", "z.zip", "https://a.example/z.zip"},
      {"https://a.example/x/y.zip", "//b.example/z.zip", "https://b.example/z.zip"},
      {"http://localhost:8000/y.zip", "https://b.example/z.zip", "https://b.example/z.zip"},
      {"http://localhost:8000/y.zip", "http://127.0.0.1:9000/z.zip", "http://127.0.0.1:9000/z.zip"},
      {"http://localhost:8000/y.zip", "/z.zip", "http://localhost:8000/z.zip"},
      {"HTTPS://user@Example.com:8443/a/b?c#d", "e", "HTTPS://user@Example.com:8443/a/e"},
      {"http://[::1]:8080", "http://[::1]:9000/z.zip", "http://[::1]:9000/z.zip"},
      // Refused: TLS left, plain http to another computer, not http at all.
      {"https://a.example/y.zip", "http://a.example/y.zip", std::nullopt},
      {"https://localhost/y.zip", "http://localhost/y.zip", std::nullopt},
      {"https://a.example/y.zip", "HTTP://a.example/y.zip", std::nullopt},
      {"http://localhost/y.zip", "http://b.example/z.zip", std::nullopt},
      {"http://localhost/y.zip", "//b.example/z.zip", std::nullopt},
      {"https://a.example/y.zip", "file:///etc/passwd", std::nullopt},
      {"https://a.example/y.zip", "ftp://a.example/y.zip", std::nullopt},
      {"https://a.example/y.zip", "file:///C:/x", std::nullopt},
      {"https://a.example/y.zip", "https:///x", std::nullopt},
      {"example.com/x", "https://b.example/z.zip", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string refusal;
    EXPECT_EQ(redirect_target(c.from, c.location, refusal), c.target) << c.from << " -> " << c.location;
    EXPECT_EQ(refusal.empty(), c.target.has_value()) << c.from << " -> " << c.location << ": " << refusal;
  }
  std::string refusal;
  EXPECT_FALSE(redirect_target("https://a.example/y.zip", "http://u:secret@a.example/y.zip", refusal));
  EXPECT_EQ(refusal, "refused a redirect from https to http: http://u:***@a.example/y.zip");
  // The Location is the server's text: its control characters are written out.
  EXPECT_FALSE(redirect_target("https://a.example/y.zip", "http://a.example/\x1b[2J\xE2\x80\xAE\x9b", refusal));
  EXPECT_EQ(refusal, "refused a redirect from https to http: http://a.example/\\u001b[2J\\u202e\\x9b");
  EXPECT_FALSE(redirect_target("https://a.example/y.zip", "ftp://u:secret@a.example/\x1b]0;x\x07", refusal));
  EXPECT_EQ(refusal,
            "the redirect leads to ftp://u:***@a.example/\\u001b]0;x\\u0007, which is not an http or https URL");
}

TEST(DownloadRules, TransferEncodingOverridesContentLength) {
  const struct {
    const char* content_length;
    const char* transfer_encoding;
    std::optional<uint64_t> length;
  } cases[] = {
      {"300000", "", 300000},
      {"0", "", 0},
      {" 42 ", "", 42},
      // A repeated length is the same length (RFC 9110, 8.6); differing ones are none.
      {"42, 42", "", 42},
      {"42,43", "", std::nullopt},
      // Chunked, or any coding: the body ends as its coding says, not at the length.
      {"600000", "chunked", std::nullopt},
      {"600000", "gzip, chunked", std::nullopt},
      {"600000", "identity", std::nullopt},
      {"", "", std::nullopt},
      {"-1", "", std::nullopt},
      {"+5", "", std::nullopt},
      {"12abc", "", std::nullopt},
      {"99999999999999999999999", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(declared_length(c.content_length, c.transfer_encoding), c.length)
        << "'" << c.content_length << "' '" << c.transfer_encoding << "'";
  }
}

// Moments of one attempt, in milliseconds from its start, on a timeout of 2 seconds.
class PaceRuleTest : public testing::Test {
 protected:
  static PaceRule::Clock::time_point at(int ms) { return start_ + std::chrono::milliseconds(ms); }
  static inline const PaceRule::Clock::time_point start_{};
  PaceRule pace_{start_, std::chrono::seconds(2)};
};

TEST_F(PaceRuleTest, TheHeadersMustBeCompleteWithinTheTimeout) {
  EXPECT_EQ(pace_.next_deadline(), at(2000));
  EXPECT_EQ(pace_.stall(at(1999)), std::nullopt);
  EXPECT_EQ(pace_.stall(at(2000)), "the server's headers were not complete within 2 seconds");
}

TEST_F(PaceRuleTest, NoByteForTheTimeoutIsAStall) {
  pace_.headers_arrived(at(1500));
  pace_.bytes_arrived(at(1600), 100'000);
  EXPECT_EQ(pace_.next_deadline(), at(3500));  // the span from the headers ends first
  EXPECT_EQ(pace_.stall(at(3500)), std::nullopt);
  EXPECT_EQ(pace_.next_deadline(), at(3600));
  EXPECT_EQ(pace_.stall(at(3599)), std::nullopt);
  EXPECT_EQ(pace_.stall(at(3600)), "no byte for 2 seconds");
}

TEST_F(PaceRuleTest, ADripThatNeverPausesForTheTimeoutStallsAtTheEndOfItsSpan) {
  pace_.headers_arrived(at(0));
  // Ten bytes every tenth of a second: 100 a second, where 1024 are the least.
  for (int ms = 100; ms < 2000; ms += 100) {
    pace_.bytes_arrived(at(ms), 10);
    EXPECT_EQ(pace_.stall(at(ms)), std::nullopt) << ms;
  }
  EXPECT_EQ(pace_.next_deadline(), at(2000));
  EXPECT_EQ(pace_.stall(at(2000)), "only 190 bytes in 2 seconds, less than 1024 a second");
}

TEST_F(PaceRuleTest, EachSpanIsJudgedOnItsOwnBytes) {
  pace_.headers_arrived(at(0));
  pace_.bytes_arrived(at(500), 2 * kMinimumBytesPerSecond);  // just enough for the first span
  EXPECT_EQ(pace_.stall(at(2000)), std::nullopt);
  // The second span gets bytes now and then, but too few; the first one's excess
  // does not count for it.
  pace_.bytes_arrived(at(2100), 1000);
  pace_.bytes_arrived(at(3900), 1000);
  EXPECT_EQ(pace_.stall(at(3999)), std::nullopt);
  EXPECT_EQ(pace_.stall(at(4000)), "only 2000 bytes in 2 seconds, less than 1024 a second");
}

TEST_F(PaceRuleTest, BytesThatArriveLateStillCountAgainstTheSpanThatEnded) {
  // A wait that ends after a span's end (the bytes came meanwhile) first judges the
  // span that ended: it had too few.
  pace_.headers_arrived(at(0));
  pace_.bytes_arrived(at(1000), 10);
  pace_.bytes_arrived(at(2500), 1'000'000);
  EXPECT_EQ(pace_.stall(at(2500)), "only 10 bytes in 2 seconds, less than 1024 a second");
}

TEST(PaceRule, OneSecondIsSaidSo) {
  PaceRule pace(PaceRule::Clock::time_point{}, std::chrono::seconds(1));
  EXPECT_EQ(pace.stall(PaceRule::Clock::time_point{} + std::chrono::seconds(1)),
            "the server's headers were not complete within 1 second");
}

}  // namespace
}  // namespace quillet::platform
