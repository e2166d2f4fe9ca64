#include "support/error.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

Error chain(std::vector<std::string> messages) {
  Error error(messages.back());
  for (size_t i = messages.size() - 1; i-- > 0;) error = std::move(error).context(messages[i]);
  return error;
}

TEST(ErrorReport, Layouts) {
  struct Case {
    std::vector<std::string> messages;
    std::string report;
  };
  const Case cases[] = {
      {{"Missing toolchain 'nightly'"}, "Error: Missing toolchain 'nightly'\n"},
      {{"Failed to read config file: C:\\Q\\toolchains.json", "Access is denied. (os error 5)"},
       "Error: Failed to read config file: C:\\Q\\toolchains.json\n\nCaused by:\n"
       "    Access is denied. (os error 5)\n"},
      {{"outer", "middle", "inner"},
       "Error: outer\n\nCaused by:\n    0: middle\n    1: inner\n"},
      {{"outer", "first\nsecond"}, "Error: outer\n\nCaused by:\n    first\n    second\n"},
      {{"outer", "a\nb", "c"}, "Error: outer\n\nCaused by:\n    0: a\n       b\n    1: c\n"},
      {{"Quillet CLI not found for toolchain 'x'.\nExpected path '/q'"},
       "Error: Quillet CLI not found for toolchain 'x'.\nExpected path '/q'\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_report(chain(c.messages)), c.report);
}

TEST(ErrorReport, ElevenCausesKeepTheFieldWidth) {
  std::vector<std::string> messages{"outer"};
  for (int i = 0; i < 11; ++i) messages.push_back("m" + std::to_string(i));
  const std::string report = format_report(chain(messages));
  EXPECT_NE(report.find("\n    9: m9\n   10: m10\n"), std::string::npos) << report;
}

// The help goes after the report, which reads the same as without it, whatever its
// layout, each of its lines a help line; context added above the help keeps it, and
// later help replaces it.
TEST(ErrorReport, HelpFollowsTheUnchangedReportAfterABlankLine) {
  const std::vector<std::vector<std::string>> layouts = {{"only"}, {"outer", "cause"}, {"outer", "a", "b"}};
  for (const auto& messages : layouts) {
    const std::string plain = format_report(chain(messages));
    EXPECT_EQ(format_report(chain(messages).with_help("do this")), plain + "\nhelp: do this\n");
    EXPECT_EQ(format_report(chain(messages).with_help("this\nthen that")),
              plain + "\nhelp: this\nhelp: then that\n");
  }
  Error error = Error("inner").with_help("first").context("outer");
  EXPECT_EQ(error.help(), "first");
  EXPECT_EQ(format_report(std::move(error).with_help("second")),
            "Error: outer\n\nCaused by:\n    inner\n\nhelp: second\n");
  EXPECT_FALSE(Error("plain").help().has_value());
}

TEST(Error, OsCodeAndKindSurviveContext) {
  Error error = Error::os(2, "not there (os error 2)", true).context("Failed to read config file: x");
  EXPECT_EQ(error.os_code(), 2);
  EXPECT_TRUE(error.is_not_found());
  EXPECT_EQ(error.one_line(), "Failed to read config file: x: not there (os error 2)");
  EXPECT_FALSE(Error("plain").is_not_found());
  EXPECT_FALSE(Error("plain").os_code().has_value());
  const Error gone = Error::not_found("the server answered HTTP status 404").context("Failed to download x");
  EXPECT_TRUE(gone.is_not_found());
  EXPECT_FALSE(gone.os_code().has_value());
}

}  // namespace
}  // namespace quillet
