#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include "support/text.h"

namespace quillet::platform {
namespace {

std::vector<std::string> split(std::string_view line) {
  std::vector<std::string> out;
  for (const std::u16string& arg : split_windows_command_line(utf8_to_utf16(line))) {
    out.push_back(utf16_to_utf8_lossy(arg));
  }
  return out;
}

TEST(SplitWindowsCommandLine, Table) {
  struct Case {
    std::string line;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {R"(q.exe)", {"q.exe"}},
      {R"("C:\Program Files\q.exe" a)", {R"(C:\Program Files\q.exe)", "a"}},
      {R"(C:\a\q.exe a\b c\\)", {R"(C:\a\q.exe)", R"(a\b)", R"(c\\)"}},
      {R"(q "a b" "" c)", {"q", "a b", "", "c"}},
      {R"(q a\"b)", {"q", R"(a"b)"}},
      {R"(q a\\"b c" d)", {"q", R"(a\b c)", "d"}},
      {R"(q a\\\"b)", {"q", R"(a\"b)"}},
      {R"(q "a""b")", {"q", R"(a"b)"}},
      {"q \t a\t\tb  ", {"q", "a", "b"}},
      {R"(q "a\\")", {"q", R"(a\)"}},
      {R"(q "ünï cödé" €)", {"q", "ünï cödé", "€"}},
      {R"("q a)", {"q a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.line), c.args) << c.line;
}

}  // namespace
}  // namespace quillet::platform

namespace quillet::platform {
namespace {

std::string quote(std::string_view arg) { return utf16_to_utf8_lossy(quote_windows_argument(utf8_to_utf16(arg))); }

std::vector<std::u16string> wide_all(const std::vector<std::string>& args) {
  std::vector<std::u16string> out;
  for (const std::string& arg : args) out.push_back(utf8_to_utf16(arg));
  return out;
}

TEST(QuoteWindowsArgument, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"build", "build"},
      {"", R"("")"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {R"(C:\a\b)", R"(C:\a\b)"},
      {R"(C:\a b\)", R"("C:\a b\\")"},
      {R"(trailing\\)", R"(trailing\\)"},
      {R"(a"b)", R"("a\"b")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\"b c)", R"("a\\\\\"b c")"},
      {R"(")", R"("\"")"},
      {R"(\")", R"("\\\"")"},
      {"ünï €", "\"ünï €\""},
  };
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(quote(arg), quoted) << arg;
}

TEST(WindowsCommandLine, ReadsBackEveryArgumentUnchanged) {
  const std::vector<std::string> args = {
      "",    " ",          "a b",      "\t",         R"(")",        R"("")",        R"(\)",          R"(\\)",
      R"(a\)", R"(a\\)",   R"(a\"b)",  R"(a\\"b)",   R"("a b")",    R"(C:\Program Files\)", "+beta",
      "--x=y z", "ünï cödé", "😀 wide", R"(\\server\share\"x)", "a\nb", "''", "%PATH%", "^&|<>",
  };
  const std::u16string program = u"C:\\Program Files\\Quillet\\bin\\quillet.exe";
  const std::u16string line = windows_command_line(program, wide_all(args));
  std::vector<std::u16string> expected = wide_all(args);
  expected.insert(expected.begin(), program);
  EXPECT_EQ(split_windows_command_line(line), expected);
}

TEST(BatchFileCommandLine, QuotesAllButPlainArguments) {
  const std::u16string cmd = u"C:\\windows\\system32\\cmd.exe";
  const std::u16string batch = u"C:\\tc\\run it.bat";
  const std::string prefix = R"("C:\windows\system32\cmd.exe" /d /e:on /v:off /s /c ""C:\tc\run it.bat")";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, prefix + "\""},
      {{"build", "--fast", "C:\\x/y.txt", "a+b@c"}, prefix + R"( build --fast C:\x/y.txt a+b@c")"},
      {{"", "two words", "a&b", "x|y", "<in", "^", "(x)", "a,b", "a;b", "a=b", "!x!"},
       prefix + R"-( "" "two words" "a&b" "x|y" "<in" "^" "(x)" "a,b" "a;b" "a=b" "!x!"")-"},
      {{"ünï", "dir\\", "C:\\a b\\\\"}, prefix + R"( "ünï" dir\ "C:\a b\\\\"")"},
  };
  for (const auto& [args, line] : cases) {
    Result<std::u16string> built = batch_file_command_line(cmd, batch, wide_all(args));
    ASSERT_TRUE(built) << line;
    EXPECT_EQ(utf16_to_utf8_lossy(*built), line);
  }
}

TEST(BatchFileCommandLine, RefusesWhatCmdWouldMisread) {
  const std::u16string cmd = u"C:\\windows\\system32\\cmd.exe";
  const std::string refused[] = {"\"&calc", "%PATH%", "a\nb", "a\rb", std::string("a\0b", 3), "x\x1a"};
  for (const std::string& arg : refused) {
    Result<std::u16string> built = batch_file_command_line(cmd, u"C:\\tc\\q.cmd", wide_all({"ok", arg}));
    ASSERT_FALSE(built) << arg;
    EXPECT_EQ(built.error().message(),
              "Cannot pass the argument '" + arg +
                  R"(' to the batch file 'C:\tc\q.cmd': cmd.exe would misread the '"', '%' or control character in it)");
  }
  Result<std::u16string> built = batch_file_command_line(cmd, u"C:\\100%\\q.bat", {});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(), R"(Cannot run the batch file 'C:\100%\q.bat': cmd.exe would expand the '%' in its path)");
}

TEST(CommandLineLength, TheLimitCountsTheTerminatingNull) {
  const struct {
    size_t units;  // without the terminating null
    bool fits;
  } cases[] = {{0, true}, {32765, true}, {32766, true}, {32767, false}, {40000, false}};
  for (const auto& c : cases) {
    const Status checked = check_command_line_length(std::u16string(c.units, u'a'));
    EXPECT_EQ(checked.ok(), c.fits) << c.units;
    if (!checked.ok()) {
      EXPECT_EQ(checked.error().message(), "The command line is too long: " + std::to_string(c.units + 1) +
                                               " UTF-16 code units with its terminating null, above the Windows "
                                               "limit of 32767");
    }
  }
  // Units, not characters: a character outside the BMP takes two.
  std::u16string pairs;
  for (int i = 0; i < 16383; ++i) pairs += u"\U0001F600";
  EXPECT_TRUE(check_command_line_length(pairs).ok());
  EXPECT_FALSE(check_command_line_length(pairs + u"\U0001F600").ok());
}

}  // namespace
}  // namespace quillet::platform
