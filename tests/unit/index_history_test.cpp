// The list of a mirror's earlier signed indexes, where they lie, and which index a
// mirror keeps when it replaces it.
#include "install/index_history.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet::install {
namespace {

TEST(IndexHistory, TakesOnlyNamesOfEarlierIndexesEachOnce) {
  const std::string text =
      "# a comment\r\n"
      "index-13.json\r\n"
      "\n"
      "index-12.json\n"
      "index-13.json\n"          // twice
      "../index-11.json\n"       // a path
      "sub/index-10.json\n"
      "https://elsewhere.example/index-9.json\n"
      "index-08.json\n"          // not as earlier_index_name writes a serial
      "index-.json\n"
      "index-1x.json\n"
      " index-7.json\n"
      "index-6.json.sig\n"
      "index-123456789012345678901.json\n"  // more digits than any 64-bit serial
      "index-0.json\n"
      "index-18446744073709551615.json";    // no line end at the end
  EXPECT_EQ(parse_index_history(text), (std::vector<std::string>{"index-13.json", "index-12.json", "index-0.json",
                                                                 "index-18446744073709551615.json"}));
  EXPECT_EQ(parse_index_history(index_history_text({"index-5.json", "index-3.json"})),
            (std::vector<std::string>{"index-5.json", "index-3.json"}));
  EXPECT_EQ(earlier_index_name(12), "index-12.json");
  EXPECT_TRUE(parse_index_history("").empty());
}

TEST(IndexHistory, SiblingsLieInTheIndexsFolder) {
  const struct {
    Location index;
    Location sibling;
  } cases[] = {
      {{Location::Kind::network, "https://q.example/r/index.json", ""},
       {Location::Kind::network, "https://q.example/r/index-12.json", ""}},
      // A token in the query goes with every request to the mirror.
      {{Location::Kind::network, "https://q.example/r/index.json?token=a", ""},
       {Location::Kind::network, "https://q.example/r/index-12.json?token=a", ""}},
      {{Location::Kind::network, "https://q.example/index.json", ""},
       {Location::Kind::network, "https://q.example/index-12.json", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(sibling_location(c.index, "index-12.json"), c.sibling) << c.index.url;

  const std::string folder = platform::kPathStyle == platform::PathStyle::windows ? "C:\\m" : "/m";
  const std::string index_path = platform::path_join(folder, "index.json");
  const Location file{Location::Kind::file, file_url(index_path), index_path};
  const Location sibling = sibling_location(file, "index-history.txt");
  EXPECT_EQ(sibling.path, platform::path_join(folder, "index-history.txt"));
  EXPECT_EQ(sibling.url, file_url(sibling.path));
}

ReleaseIndex index_of(const std::string& versions) {
  const Location location{Location::Kind::network, "https://q.example/r/index.json", ""};
  Result<ReleaseIndex> index =
      parse_release_index(R"({"format": 1, "channels": {}, "versions": {)" + versions + "}}", location);
  EXPECT_TRUE(index.ok()) << index.error().one_line();
  return std::move(index).value();
}

std::string archive(const char* target) {
  return std::string("\"") + target + R"(": {"url": "a.zip", "sha256": ")" + std::string(64, '0') +
         R"(", "size": 1})";
}

TEST(IndexHistory, AnIndexIsKeptWhenItListsAnArchiveThatTheNewOneDoesNot) {
  const std::string linux_only = R"("1.0.0": {)" + archive("linux-x64") + "}";
  const std::string both = R"("1.0.0": {)" + archive("linux-x64") + ", " + archive("windows-x64") + "}";
  const std::string newer = R"("2.0.0": {)" + archive("linux-x64") + "}";
  const struct {
    std::string earlier;
    std::string current;
    bool kept;
  } cases[] = {
      {linux_only, linux_only, false},
      {linux_only, linux_only + ", " + newer, false},
      {linux_only + ", " + newer, newer, true},   // a version dropped
      {both, linux_only, true},                   // a target dropped
      {linux_only, both, false},
      {"", newer, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lists_archives_beyond(index_of(c.earlier), index_of(c.current)), c.kept)
        << c.earlier << " then " << c.current;
  }
}

}  // namespace
}  // namespace quillet::install
