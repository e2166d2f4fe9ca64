#include "platform/win32/file_attributes.h"

#include <gtest/gtest.h>

namespace quillet::platform {
namespace {

// The walk for project files takes an entry for a link by this rule, and then also
// asks who owns what it leads to. Wine reports no host link to a file as a reparse
// point and opens it through to its target, so only this table shows the rule.
TEST(FileAttributes, AReparsePointIsALinkWhateverElseItCarries) {
  const std::pair<DWORD, bool> cases[] = {
      {FILE_ATTRIBUTE_REPARSE_POINT, true},
      // mklink's link to a file; a junction, or mklink /d's link to a folder.
      {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, true},
      {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, true},
      {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, true},
      {FILE_ATTRIBUTE_ARCHIVE, false},
      {FILE_ATTRIBUTE_DIRECTORY, false},
      {FILE_ATTRIBUTE_NORMAL, false},
      {INVALID_FILE_ATTRIBUTES, false},
  };
  for (const auto& [attributes, link] : cases) EXPECT_EQ(is_reparse_point(attributes), link) << std::hex << attributes;
}

}  // namespace
}  // namespace quillet::platform
