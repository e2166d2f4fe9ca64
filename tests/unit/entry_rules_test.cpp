#include "install/entry_rules.h"

#include <gtest/gtest.h>

#include "platform/path.h"
#include "zip_test_support.h"

namespace quillet::install {
namespace {

using test_support::make_zip;
using test_support::MemorySource;
using test_support::TestEntry;

TEST(EntryRules, NamesThatAreSafeOnWindowsAndLinux) {
  const char* good[] = {
      "bin/quillet.exe", "bin/", "a/b/c.txt", "caf\xC3\xA9/r\xC3\xA9sum\xC3\xA9.txt", ".hidden", "a.b.c",
      "CONSOLE.txt", "com10", "lpt", "nul2/x", "x/AUX_", "a b/c d", "...a", "com\xC2\xB9x",
  };
  for (const char* name : good) EXPECT_EQ(entry_name_problem(name), std::nullopt) << name;

  // The limits themselves are names that may be written.
  std::string deepest;
  for (size_t i = 0; i < kMaxEntryComponents; ++i) deepest += "d/";
  std::string longest = "bin/" + std::string(kMaxEntryNameBytes - 4, 'x');
  for (const std::string& name : {deepest, deepest.substr(0, deepest.size() - 1), longest}) {
    EXPECT_EQ(entry_name_problem(name), std::nullopt) << name.size();
  }

  const std::pair<std::string, const char*> bad[] = {
      {"", "has an empty name"},
      {"/", "has an empty name"},
      {"/etc/passwd", "is an absolute path"},
      {"//server/share/x", "is a UNC path"},
      {"\\\\server\\share\\x", "is a UNC path"},
      {"C:/Windows/x", "has a drive prefix"},
      {"c:x", "has a drive prefix"},
      {"a\\..\\..\\x", "holds a backslash"},
      {"bin\\quillet.exe", "holds a backslash"},
      {"a/file.txt:stream", "holds a colon"},
      {"../x", "has a \"..\" component"},
      {"a/../../x", "has a \"..\" component"},
      {"a/..", "has a \"..\" component"},
      {"a//b", "has an empty component"},
      {"a/./b", "ends in a dot or a space"},
      {"a/b.", "ends in a dot or a space"},
      {"a/b /c", "ends in a dot or a space"},
      {"dir./", "ends in a dot or a space"},
      {"CON", "reserves for a device"},
      {"a/con.txt", "reserves for a device"},
      {"Nul.tar.gz", "reserves for a device"},
      {"aux/x", "reserves for a device"},
      {"PRN .txt", "reserves for a device"},
      {"com1", "reserves for a device"},
      {"COM9.log", "reserves for a device"},
      {"Com0", "reserves for a device"},
      {"lpt5/", "reserves for a device"},
      {"LPT\xC2\xB9", "reserves for a device"},
      {"COM\xC2\xB3.txt", "reserves for a device"},
      {"a\tb", "holds a control character"},
      {"a\nb", "holds a control character"},
      {std::string("a\0b", 3), "holds a control character"},
      {"a\x7f", "holds a control character"},
      {"a\xFF", "is not UTF-8 text"},
      {"what?", "does not allow in names"},
      {"a<b>", "does not allow in names"},
      {"a|b", "does not allow in names"},
      {"star*", "does not allow in names"},
      {"q\"", "does not allow in names"},
      {deepest + "f", "has 129 components, more than the 128 that an entry's name may have"},
      {deepest + "d/", "has 129 components"},
      {longest + "x", "has a name of 4097 bytes, longer than the 4096 that an entry's name may have"},
      {std::string(70'000, '/'), "has a name of 70000 bytes"},
  };
  for (const auto& [name, expected] : bad) {
    const std::optional<std::string> problem = entry_name_problem(name);
    ASSERT_TRUE(problem.has_value()) << name;
    EXPECT_NE(problem->find(expected), std::string::npos) << name << ": " << *problem;
  }
}

// Hostile archives, each read through the real directory reader: the error names
// the entry (quoted) and says what is wrong with it.
TEST(EntryRules, RefusesHostileArchives) {
  const TestEntry program{.name = "bin/quillet", .data = "program"};
  std::string deep;
  for (int i = 0; i < 129; ++i) deep += "d/";
  deep += "f";
  const std::string deep_refused = "entry \"" + deep + "\" has 130 components, more than the 128";
  struct Case {
    const char* label;
    std::vector<TestEntry> entries;
    const char* expected;
  } cases[] = {
      {"zip slip", {program, {.name = "../../evil", .data = "x"}}, "entry \"../../evil\" has a \"..\" component"},
      {"absolute", {{.name = "/tmp/evil", .data = "x"}, program}, "entry \"/tmp/evil\" is an absolute path"},
      {"drive", {program, {.name = "C:/evil", .data = "x"}}, "entry \"C:/evil\" has a drive prefix"},
      {"stream", {program, {.name = "bin/quillet:evil", .data = "x"}}, "entry \"bin/quillet:evil\" holds a colon"},
      {"control character shown escaped", {program, {.name = "a\x1b]0;x\x07", .data = "x"}}, "entry \"a\\x1b]0;x\\x07\" holds a control character"},
      {"Unix symbolic link", {program, {.name = "bin/link", .data = "/etc/passwd", .unix_mode = 0120777}}, "entry \"bin/link\" is a link"},
      {"NTFS reparse point", {program, {.name = "bin/junction", .data = "", .unix_mode = 0, .dos_attributes = 0x410}}, "entry \"bin/junction\" is a link"},
      {"FIFO", {program, {.name = "fifo", .data = "", .unix_mode = 010644}}, "entry \"fifo\" is neither a plain file nor a folder"},
      {"device", {program, {.name = "dev", .data = "", .unix_mode = 020644}}, "is neither a plain file nor a folder"},
      {"folder mode on a file name", {program, {.name = "d", .data = "", .unix_mode = 040755}}, "entry \"d\" is neither"},
      {"file mode on a folder name", {program, {.name = "d/", .data = "", .unix_mode = 0100644}}, "entry \"d/\" is neither"},
      {"MS-DOS folder without its slash", {program, {.name = "d", .data = "", .unix_mode = 0, .dos_attributes = 0x10}}, "entry \"d\" is neither"},
      {"encrypted", {program, {.name = "secret", .data = "x", .flags = 1}}, "entry \"secret\" is encrypted"},
      {"another method", {program, {.name = "x.bz2", .data = "x", .method = 12, .payload = "x"}}, "entry \"x.bz2\" uses compression method 12"},
      {"twice", {program, program}, "entry \"bin/quillet\" appears twice"},
      {"file under a file", {program, {.name = "bin/quillet/x", .data = "x"}}, "entry \"bin/quillet/x\" lies under \"bin/quillet\", which is a file"},
      {"too deep", {program, {.name = deep, .data = "x"}}, deep_refused.c_str()},
      {"no program", {{.name = "bin/other", .data = "x"}}, "holds no file \"bin/quillet\""},
      {"program as a folder", {{.name = "bin/quillet/", .data = "", .unix_mode = 040755}}, "holds no file \"bin/quillet\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Result<std::vector<ZipEntry>> entries = read_zip_directory(MemorySource(make_zip(c.entries)));
    ASSERT_TRUE(entries.ok()) << entries.error().one_line();
    const Status checked = check_entries(*entries, "bin/quillet");
    ASSERT_FALSE(checked.ok());
    EXPECT_NE(checked.error().one_line().find(c.expected), std::string::npos) << checked.error().one_line();
  }
}

// Two entries that would be one file: the same name twice, a file and a folder of
// one name, and names that differ only in letter case as this platform's file
// systems fold it (platform::name_case_key): on Windows by the system's table, on
// Linux A-Z alone. Each pair after the program, refused with the message given
// (nullptr: accepted).
TEST(EntryRules, RefusesTwinsAsThisPlatformFoldsLetterCase) {
  const bool windows = platform::kPathStyle == platform::PathStyle::windows;
  struct Case {
    const char* first;
    const char* second;
    const char* on_windows;
    const char* on_linux;
  } cases[] = {
      {"doc/a", "doc/a", "entry \"doc/a\" appears twice", "entry \"doc/a\" appears twice"},
      {"Doc/Readme", "doc/README", "entries \"Doc/Readme\" and \"doc/README\" differ only in letter case",
       "entries \"Doc/Readme\" and \"doc/README\" differ only in letter case"},
      {"doc/", "DOC/", "entries \"doc/\" and \"DOC/\" differ only in letter case",
       "entries \"doc/\" and \"DOC/\" differ only in letter case"},
      {"d", "d/", "entries \"d\" and \"d/\" are a file and a folder of one name",
       "entries \"d\" and \"d/\" are a file and a folder of one name"},
      {"d/", "d", "entries \"d/\" and \"d\" are a file and a folder of one name",
       "entries \"d/\" and \"d\" are a file and a folder of one name"},
      {"D", "d/", "entries \"D\" and \"d/\" are a file and a folder whose names differ only in letter case",
       "entries \"D\" and \"d/\" are a file and a folder whose names differ only in letter case"},
      // U+00C4 and U+00E4.
      {"doc/\xC3\x84", "doc/\xC3\xA4", "entries \"doc/\xC3\x84\" and \"doc/\xC3\xA4\" differ only in letter case",
       nullptr},
      // U+042F and U+044F, Cyrillic.
      {"\xD0\xAF/x", "\xD1\x8F/x", "differ only in letter case", nullptr},
      // The Kelvin sign U+212A lower-cases to k, but k upper-cases to K: two names
      // where case is folded upwards, as Windows folds it.
      {"\xE2\x84\xAA", "k", nullptr, nullptr},
      // No normalisation: U+00E9 and e with U+0301 are two names.
      {"caf\xC3\xA9", "cafe\xCC\x81", nullptr, nullptr},
      // Upper-casing keeps every unit a unit: no "SS" for U+00DF.
      {"stra\xC3\x9F" "e", "STRASSE", nullptr, nullptr},
  };
  const auto entry = [](const char* name) {
    const bool folder = std::string_view(name).ends_with('/');
    return TestEntry{.name = name, .data = "", .method = 0, .unix_mode = folder ? 040755u : 0100644u};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " and " + c.second);
    Result<std::vector<ZipEntry>> entries = read_zip_directory(
        MemorySource(make_zip({{.name = "bin/quillet", .data = "program"}, entry(c.first), entry(c.second)})));
    ASSERT_TRUE(entries.ok()) << entries.error().one_line();
    const Status checked = check_entries(*entries, "bin/quillet");
    const char* expected = windows ? c.on_windows : c.on_linux;
    if (expected == nullptr) {
      EXPECT_TRUE(checked.ok()) << checked.error().one_line();
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_NE(checked.error().one_line().find(expected), std::string::npos) << checked.error().one_line();
    }
  }
}

TEST(EntryRules, AcceptsPlainFilesAndFoldersFromUnixAndWindows) {
  const std::vector<TestEntry> entries = {
      {.name = "bin/", .data = "", .method = 0, .unix_mode = 040755},
      {.name = "bin/quillet", .data = "program", .unix_mode = 0100755},
      {.name = "doc/", .data = "", .method = 0, .unix_mode = 0, .dos_attributes = 0x10},
      {.name = "doc/readme.txt", .data = "text", .unix_mode = 0, .dos_attributes = 0x20},
      {.name = "doc/readme.txt.bak", .data = "text", .unix_mode = 0},
      // Permissions without the type bits.
      {.name = "doc/notes.txt", .data = "text", .unix_mode = 0600},
      {.name = "lib/", .data = "", .method = 0, .unix_mode = 0755},
      {.name = "lib/tool", .data = "x", .unix_mode = 0755},
  };
  Result<std::vector<ZipEntry>> read = read_zip_directory(MemorySource(make_zip(entries)));
  ASSERT_TRUE(read.ok());
  const Status checked = check_entries(*read, "bin/quillet");
  EXPECT_TRUE(checked.ok()) << checked.error().one_line();
  EXPECT_TRUE(entry_is_executable((*read)[1]));
  EXPECT_FALSE(entry_is_executable((*read)[3]));
  EXPECT_EQ(entry_kind((*read)[5]), EntryKind::File);
  EXPECT_EQ(entry_kind((*read)[6]), EntryKind::Folder);
  EXPECT_TRUE(entry_is_executable((*read)[7]));
}

}  // namespace
}  // namespace quillet::install
