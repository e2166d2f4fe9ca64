// The child's environment as pure functions: replacing in place, appending, and the
// Windows block (names compared after folding, sorted, NUL-separated).
#include "platform/environment_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::platform {
namespace {

std::string exact(std::string_view name) { return std::string(name); }

// What Windows does to ASCII letters, enough for names in these tests.
std::u16string ascii_upper(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return folded;
}

std::u16string block_of(const std::vector<std::u16string>& entries) {
  std::u16string block;
  for (const std::u16string& entry : entries) block += entry + u'\0';
  return block + u'\0';
}

TEST(EnvironmentBlock, EntriesReplaceInPlaceOrAppendInOrder) {
  const struct {
    std::vector<std::string> inherited;
    std::vector<std::string> additions;
    std::vector<std::string> expected;
  } cases[] = {
      {{"A=1", "B=2"}, {}, {"A=1", "B=2"}},
      {{"A=1", "B=2"}, {"B=3"}, {"A=1", "B=3"}},
      {{"A=1", "B=2"}, {"C=3", "A=4"}, {"A=4", "B=2", "C=3"}},
      // Names compare exactly here: case makes another variable.
      {{"Path=1"}, {"PATH=2"}, {"Path=1", "PATH=2"}},
      // A later addition of the same name wins, in the place of the first.
      {{}, {"X=1", "Y=2", "X=3"}, {"X=3", "Y=2"}},
      // The name ends at the first '=' after the first character.
      {{"=C:=C:\\x", "A=b=c"}, {"A=d", "=C:=D:\\"}, {"=C:=D:\\", "A=d"}},
      {{"EMPTY="}, {"EMPTY=set"}, {"EMPTY=set"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> entries = c.inherited;
    set_environment_entries(entries, c.additions, exact);
    EXPECT_EQ(entries, c.expected) << ::testing::PrintToString(c.additions);
  }
}

TEST(EnvironmentBlock, WindowsBlockComparesFoldedNamesAndSorts) {
  const struct {
    std::vector<std::u16string> inherited;
    StringMap env;
    std::vector<std::u16string> expected;
  } cases[] = {
      {{u"Path=C:\\w", u"TEMP=t"}, {{"PATH", "C:\\tc"}}, {u"PATH=C:\\tc", u"TEMP=t"}},
      {{u"B=1", u"a=2"}, {{"c", "3"}}, {u"a=2", u"B=1", u"c=3"}},
      // Of two entries that differ only in case, the later applies.
      {{u"X=0"}, {{"Twice", "first"}, {"TWICE", "second"}}, {u"TWICE=second", u"X=0"}},
      // Hidden drive entries sort first, as '=' comes before letters.
      {{u"Z=1", u"=C:=C:\\"}, {{"A", "é€"}}, {u"=C:=C:\\", u"A=é€", u"Z=1"}},
      {{}, {{"ONLY", ""}}, {u"ONLY="}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_environment_block(block_of(c.inherited), c.env, ascii_upper), block_of(c.expected));
  }
}

// Many entries over a large environment: every one lands once, in order.
TEST(EnvironmentBlock, ManyEntriesEachLandOnce) {
  std::vector<std::string> entries;
  for (int i = 0; i < 5000; ++i) entries.push_back("INHERITED_" + std::to_string(i) + "=x");
  std::vector<std::string> additions;
  for (int i = 0; i < 20000; ++i) additions.push_back("V" + std::to_string(i % 10000) + "=" + std::to_string(i));
  additions.push_back("INHERITED_7=replaced");
  set_environment_entries(entries, additions, exact);
  ASSERT_EQ(entries.size(), 15000u);
  EXPECT_EQ(entries[7], "INHERITED_7=replaced");
  EXPECT_EQ(entries[5000], "V0=10000");
  EXPECT_EQ(entries[14999], "V9999=19999");
}

}  // namespace
}  // namespace quillet::platform
