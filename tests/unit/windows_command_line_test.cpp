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
