// Argument quoting against Windows' own reader of command lines.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "platform/windows_command_line.h"
#include "support/text.h"

namespace quillet::platform {
namespace {

TEST(WindowsCommandLine, CommandLineToArgvWReadsBackEveryArgument) {
  const std::vector<std::u16string> args = {
      u"",       u" ",      u"a b",     u"\t",          u"\"",         u"\"\"",     u"\\",  u"\\\\",
      u"a\\",    u"a\\\\",  u"a\\\"b",  u"a\\\\\"b c",  u"\"a b\"",    u"C:\\Program Files\\",
      u"+beta",  u"ünï cödé", u"\\\\server\\share\\\"x", u"%PATH%",  u"^&|<>",
  };
  const std::u16string line = windows_command_line(u"C:\\Program Files\\q.exe", args);
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(reinterpret_cast<const wchar_t*>(line.c_str()), &count);
  ASSERT_NE(argv, nullptr);
  std::vector<std::u16string> read;
  for (int i = 1; i < count; ++i) read.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
  LocalFree(argv);
  EXPECT_EQ(read, args);
}

}  // namespace
}  // namespace quillet::platform
