#include "platform/extended_length_path.h"

#include <gtest/gtest.h>

namespace quillet::platform {
namespace {

TEST(ExtendedLengthPath, Table) {
  const struct {
    const char* path;
    const char* extended;
  } cases[] = {
      // Fully qualified drive paths.
      {R"(C:\)", R"(\\?\C:\)"},
      {R"(C:\Tools\Q\toolchains.json)", R"(\\?\C:\Tools\Q\toolchains.json)"},
      {R"(d:\a\b\)", R"(\\?\d:\a\b)"},
      {"C:/Tools/Q/toolchains.json", R"(\\?\C:\Tools\Q\toolchains.json)"},
      {R"(C:\a\\b//c)", R"(\\?\C:\a\b\c)"},
      {R"(C:\a\.\b\..\c)", R"(\\?\C:\a\c)"},
      {R"(C:\a\b\..\..\..\c)", R"(\\?\C:\c)"},
      {R"(C:\toolchains\pending_delete\1.0.0-beta.1+build)", R"(\\?\C:\toolchains\pending_delete\1.0.0-beta.1+build)"},
      {"C:\\caf\xC3\xA9\\\xE2\x82\xAC", "\\\\?\\C:\\caf\xC3\xA9\\\xE2\x82\xAC"},
      // Shares.
      {R"(\\server\share\dir\file)", R"(\\?\UNC\server\share\dir\file)"},
      {R"(\\server\share)", R"(\\?\UNC\server\share\)"},
      {"//server/share/dir", R"(\\?\UNC\server\share\dir)"},
      {R"(\\server\share\..\..\x)", R"(\\?\UNC\server\share\x)"},
      {R"(\\server)", R"(\\server)"},
      // Already device paths.
      {R"(\\?\C:\a\..\b)", R"(\\?\C:\a\..\b)"},
      {R"(\\?\UNC\server\share\a)", R"(\\?\UNC\server\share\a)"},
      {R"(\\.\C:\a)", R"(\\.\C:\a)"},
      {R"(\\.\pipe\name)", R"(\\.\pipe\name)"},
      {"//?/C:/a", "//?/C:/a"},
      {R"(\??\C:\a)", R"(\??\C:\a)"},
      // Not fully qualified: Windows resolves them against the current directory.
      {R"(toolchains\1.0.0)", R"(toolchains\1.0.0)"},
      {R"(..\a)", R"(..\a)"},
      {R"(\a\b)", R"(\a\b)"},
      {"C:a", "C:a"},
      {"C:", "C:"},
      {"", ""},
      // Names that Win32 path parsing would trim stay exactly as they are.
      {R"(C:\a\b.)", R"(\\?\C:\a\b.)"},
      {R"(C:\a \b)", R"(\\?\C:\a \b)"},
      {R"(C:\a\...)", R"(\\?\C:\a\...)"},
      {R"(C:\a\... \b. .\c)", R"(\\?\C:\a\... \b. .\c)"},
      {R"(C:\a\ b\..\.c. )", R"(\\?\C:\a\.c. )"},
      {R"(\\server\share\x.\y )", R"(\\?\UNC\server\share\x.\y )"},
      {"C:\\a\\NUL\\con.txt", "\\\\?\\C:\\a\\NUL\\con.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(extended_length_path(c.path), c.extended) << c.path;
}

}  // namespace
}  // namespace quillet::platform
