#include "install/release_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "store_test_support.h"
#include "support/hex.h"
#include "support/text.h"

namespace quillet::install {
namespace {

const Location kIndex{Location::Kind::network, "https://q.example/r/index.json", ""};
const std::string kHash(64, 'a');
const std::string kOtherHash = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";

std::string archive_json(const std::string& url, const std::string& hash = kHash, const std::string& size = "10") {
  return R"({"url": ")" + url + R"(", "sha256": ")" + hash + R"(", "size": )" + size + "}";
}

// An index of one version with one archive, its parts replaceable.
std::string index_json(const std::string& archive = archive_json("q.zip"), const std::string& channels =
                                                                                R"({"stable": "1.0.0"})",
                       const std::string& format = "1") {
  return R"({"format": )" + format + R"(, "channels": )" + channels + R"(, "versions": {"1.0.0": {"linux-x64": )" +
         archive + "}}}";
}

TEST(ReleaseIndex, ReadsChannelsVersionsAndArchivesAndIgnoresUnknownKeys) {
  const std::string text = "\xEF\xBB\xBF" R"({
    "channels": {"stable": "2026.2.0", "beta": "2026.3.0-beta.1", "lts": "2026.2.0"},
    "mirrors": ["later formats may add keys"],
    "versions": {
      "2026.3.0-beta.1": {
        "windows-x64": {"url": "2026.3.0-beta.1/quillet-2026.3.0-beta.1-windows-x64.zip", "sha256": ")" +
                           kHash + R"(", "size": 7}
      },
      "2026.2.0": {
        "windows-x64": {"url": "2026.2.0/w.zip", "sha256": ")" + kOtherHash + R"(", "size": 81234567, "sig": {}},
        "linux-x64": {"url": "https://mirror.example/q/l.zip", "sha256": ")" + kHash + R"(", "size": 0},
        "macos-arm64": {"url": 1, "whatever": null},
        "notes": "a key that is no target"
      }
    },
    "format": 1
  })";
  Result<ReleaseIndex> index = parse_release_index(text, kIndex);
  ASSERT_TRUE(index.ok()) << index.error().one_line();
  EXPECT_EQ(index->location(), kIndex);
  ASSERT_NE(index->channel_version("beta"), nullptr);
  EXPECT_EQ(*index->channel_version("beta"), "2026.3.0-beta.1");
  EXPECT_EQ(index->channel_version("Stable"), nullptr);
  EXPECT_EQ(index->channels_naming("2026.2.0"), (std::vector<std::string>{"stable", "lts"}));
  EXPECT_TRUE(index->channels_naming("1.0.0").empty());
  ASSERT_EQ(index->versions().size(), 2u);
  EXPECT_EQ(index->versions().at_index(1).value.size(), 2u);

  Result<const Archive*> windows = index->archive("2026.2.0", "windows-x64");
  ASSERT_TRUE(windows.ok()) << windows.error().one_line();
  EXPECT_EQ((*windows)->location, (Location{Location::Kind::network, "https://q.example/r/2026.2.0/w.zip", ""}));
  EXPECT_EQ(hex_text((*windows)->sha256), ascii_lower(kOtherHash));
  EXPECT_EQ((*windows)->size, 81234567u);
  Result<const Archive*> linux = index->archive("2026.2.0", "linux-x64");
  ASSERT_TRUE(linux.ok());
  EXPECT_EQ((*linux)->location.url, "https://mirror.example/q/l.zip");

  // What the index lacks is named with the index.
  const struct {
    const char* version;
    const char* target;
    const char* message;
  } missing[] = {
      {"2026.3.0-beta.1", "linux-x64",
       "The release index https://q.example/r/index.json has no archive of 2026.3.0-beta.1 for linux-x64"},
      {"2026.2.0", "macos-arm64",
       "The release index https://q.example/r/index.json has no archive of 2026.2.0 for macos-arm64"},
      {"9.9.9", "linux-x64", "The release index https://q.example/r/index.json has no version 9.9.9"},
  };
  for (const auto& m : missing) {
    Result<const Archive*> archive = index->archive(m.version, m.target);
    ASSERT_FALSE(archive.ok()) << m.version;
    EXPECT_EQ(archive.error().message(), m.message);
    EXPECT_TRUE(archive.error().help().has_value());
  }
}

// By precedence, not by the index's order or as text: 2026.10.0 is newer than
// 2026.9.0, a release than its pre-releases, beta.11 than beta.2.
TEST(ReleaseIndex, ListsVersionsNewestFirst) {
  std::string versions;
  for (const char* version : {"2026.9.0", "2026.10.0-beta.2", "2026.10.0", "2026.10.0-beta.11", "1.0.0"}) {
    versions += std::string(versions.empty() ? "" : ", ") + "\"" + version + "\": {\"linux-x64\": " +
                archive_json("q.zip") + "}";
  }
  Result<ReleaseIndex> index =
      parse_release_index(R"({"format": 1, "channels": {}, "versions": {)" + versions + "}}", kIndex);
  ASSERT_TRUE(index.ok()) << index.error().one_line();
  EXPECT_EQ(index->versions_newest_first(),
            (std::vector<std::string>{"2026.10.0", "2026.10.0-beta.11", "2026.10.0-beta.2", "2026.9.0", "1.0.0"}));
}

TEST(ReleaseIndex, RefusesHostileIndexesWithWhatAndWhere) {
  const struct {
    std::string text;
    const char* cause;
  } cases[] = {
      {"<html><body>Sign in to the proxy</body></html>", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1, 2]", "invalid type: sequence, expected a release index (a JSON object) at line 1 column 0"},
      {std::string("\xFF\xFE{\0", 4), "stream is UTF-16 (little-endian); save the file as UTF-8"},
      {"{\"format\": 1, \"x\": \"\xE9\"}", "stream did not contain valid UTF-8 at line 1 column 21"},
      {index_json() + " x", "trailing characters at line 1 column "},
      {R"({"channels": {}, "versions": {}})", "missing field `format`"},
      {index_json(archive_json("q.zip"), "{}", "\"1\""), "`format` is not a number"},
      {R"({"channels": {}, "versions": {}, "format": 1, "format": 1})", "duplicate field `format` at line 1"},
      {R"({"format": 1, "versions": {}})", "missing field `channels` at line 1 column 29"},
      {R"({"format": 1, "channels": {}})", "missing field `versions` at line 1 column 29"},
      {index_json(archive_json("q.zip"), R"({"stable": "2.0.0"})"),
       "channel `stable` names version 2.0.0, which the index does not list"},
      {index_json(archive_json("q.zip"), R"({"stable": "1.0.0", "stable": "1.0.0"})"), "duplicate channel `stable`"},
      // What the index names is shown with its control characters written out.
      {index_json(archive_json("q.zip"), R"({"st\u001b[2J": "2.0\u202e.0"})"),
       "channel `st\\u001b[2J` names version 2.0\\u202e.0, which"},
      {index_json(archive_json("q.zip"), R"({"\u009b2J": "1.0.0", "\u009b2J": "1.0.0"})"),
       "duplicate channel `\\u009b2J`"},
      {index_json(archive_json("q.zip"), R"({"1.0.0": "1.0.0"})"), "channel name \"1.0.0\" is empty or a version"},
      {index_json(archive_json("q.zip"), R"({"": "1.0.0"})"), "channel name \"\" is empty or a version"},
      {index_json(archive_json("q.zip"), R"({"stable": 1})"), "invalid type: integer `1`, expected a version string"},
      {R"({"format": 1, "channels": {}, "versions": {"v1.0": {}}})", "version \"v1.0\" is not a semantic version"},
      {R"({"format": 1, "channels": {}, "versions": {"1.0.0": {}, "1.0.0": {}}})", "duplicate version `1.0.0`"},
      {R"({"format": 1, "channels": {}, "versions": {"1.0.0": []}})", "expected a map of targets"},
      {R"({"format": 1, "channels": {}, "versions": {"1.0.0": {"linux-x64": {}, "linux-x64": {}}}})",
       "missing field `url` of 1.0.0 linux-x64"},
      {index_json(archive_json("q.zip", "abc")), "sha256 of 1.0.0 linux-x64 is \"abc\", not 64 hexadecimal digits"},
      {index_json(archive_json("q.zip", std::string(63, 'a') + "g")), "not 64 hexadecimal digits"},
      {index_json(archive_json("q.zip", std::string(66, 'a'))), "not 64 hexadecimal digits"},
      {index_json(archive_json("q.zip", kHash, "-1")), "size of 1.0.0 linux-x64 is -1, not a whole number of bytes"},
      {index_json(archive_json("q.zip", kHash, "1.5")), "size of 1.0.0 linux-x64 is 1.5, not a whole number"},
      {index_json(archive_json("q.zip", kHash, "\"10\"")), "size of 1.0.0 linux-x64 is not a number, not a whole"},
      {index_json(archive_json("q.zip", kHash, "18446744073709551616")), "is 1.8446744073709552e19, not a whole"},
      {index_json(R"({"url": "q.zip", "sha256": ")" + kHash + R"("})"), "missing field `size` of 1.0.0 linux-x64"},
      {index_json(R"({"url": "q.zip", "size": 1})"), "missing field `sha256` of 1.0.0 linux-x64"},
      {index_json(archive_json("http://mirror.example/q.zip")),
       "url of 1.0.0 linux-x64: `http://mirror.example/q.zip` uses plain http"},
      {index_json(archive_json("ftp://mirror.example/q.zip")), "is neither an https:// nor a file:// URL"},
      {index_json(archive_json("file:///etc/q.zip")), "is a file: URL"},
      {index_json(archive_json("q.zip") + ", \"windows-x64\": " + archive_json("")),
       "url of 1.0.0 windows-x64: the archive's url is empty"},
      {index_json(archive_json("//mirror.example/q.zip")),
       "url of 1.0.0 linux-x64: `//mirror.example/q.zip` names a host without a scheme"},
      {index_json(R"({"url": "q.zip", "url": "q.zip", "sha256": ")" + kHash + R"(", "size": 1})"),
       "duplicate field `url`"},
  };
  for (const auto& c : cases) {
    Result<ReleaseIndex> index = parse_release_index(c.text, kIndex);
    ASSERT_FALSE(index.ok()) << c.text;
    const Error& error = index.error();
    EXPECT_EQ(error.message(), "Invalid release index: https://q.example/r/index.json") << c.text;
    EXPECT_NE(error.one_line().find(c.cause), std::string::npos) << c.text << "\n  gave: " << error.one_line();
    EXPECT_TRUE(error.help().has_value()) << c.text;
  }
}

// quillet's own release: its version, and per target the MSI and the portable
// archive, each checked as a toolchain's archive is; an index may name none.
TEST(ReleaseIndex, ReadsTheReleaseOfQuilletItself) {
  const std::string quillet = R"(, "quillet": {"artifacts": {
      "windows-x64": {"msi": )" + archive_json("q/quillet-0.7.0-x86_64-windows.msi") +
                              R"(, "archive": )" + archive_json("https://d.example/q.zip", kOtherHash, "7") + R"(},
      "linux-x64": {"archive": )" + archive_json("q/quillet-0.7.0-x86_64-linux.tar.gz") +
                              R"(, "deb": {"url": 1}},
      "macos-arm64": {"msi": null}},
    "version": "0.7.0", "notes": "ignored"})";
  std::string text = index_json();
  text.insert(text.size() - 1, quillet);
  Result<ReleaseIndex> index = parse_release_index(text, kIndex);
  ASSERT_TRUE(index.ok()) << index.error().one_line();
  ASSERT_TRUE(index->quillet().has_value());
  const QuilletRelease& release = *index->quillet();
  EXPECT_EQ(release.version, "0.7.0");
  ASSERT_EQ(release.artifacts.size(), 2u);
  const QuilletArtifacts* windows = release.artifacts.find("windows-x64");
  ASSERT_NE(windows, nullptr);
  ASSERT_TRUE(windows->msi && windows->archive);
  EXPECT_EQ(windows->msi->location.url, "https://q.example/r/q/quillet-0.7.0-x86_64-windows.msi");
  EXPECT_EQ(windows->msi->reference, "q/quillet-0.7.0-x86_64-windows.msi");
  EXPECT_EQ(windows->archive->location.url, "https://d.example/q.zip");
  EXPECT_EQ(windows->archive->size, 7u);
  const QuilletArtifacts* linux = release.artifacts.find("linux-x64");
  ASSERT_NE(linux, nullptr);
  EXPECT_FALSE(linux->msi.has_value());
  ASSERT_TRUE(linux->archive.has_value());
  EXPECT_EQ(linux->archive->location.url, "https://q.example/r/q/quillet-0.7.0-x86_64-linux.tar.gz");

  Result<ReleaseIndex> without = parse_release_index(index_json(), kIndex);
  ASSERT_TRUE(without.ok());
  EXPECT_FALSE(without->quillet().has_value());

  // Each fault names its place; the release is read as strictly as a version's.
  const std::string msi = archive_json("q.msi");
  const struct {
    std::string member;
    const char* cause;
  } cases[] = {
      {R"("quillet": {"version": "v0.7", "artifacts": {}})", "quillet's version \"v0.7\" is not a semantic version"},
      {R"("quillet": {"version": 7, "artifacts": {}})", "invalid type: integer `7`, expected a version string"},
      {R"("quillet": {"artifacts": {}})", "missing field `version` of quillet"},
      {R"("quillet": {"version": "0.7.0"})", "missing field `artifacts` of quillet"},
      {R"("quillet": [])", "expected quillet's release (a JSON object)"},
      {R"("quillet": {"version": "0.7.0", "artifacts": {}}, "quillet": {"version": "0.7.0", "artifacts": {}})",
       "duplicate field `quillet`"},
      {R"("quillet": {"version": "0.7.0", "version": "0.8.0", "artifacts": {}})", "duplicate field `version`"},
      {R"("quillet": {"version": "0.7.0", "artifacts": {"linux-x64": {}, "linux-x64": {}}})",
       "duplicate target `linux-x64` of quillet"},
      {R"("quillet": {"version": "0.7.0", "artifacts": {"windows-x64": {"msi": )" + msi + R"(, "msi": )" + msi + "}}}",
       "duplicate field `msi`"},
      {R"("quillet": {"version": "0.7.0", "artifacts": {"windows-x64": {"msi": {"url": "q.msi", "size": 1}}}})",
       "missing field `sha256` of quillet windows-x64 msi"},
      {R"("quillet": {"version": "0.7.0", "artifacts": {"linux-x64": {"archive": )" +
           archive_json("http://d.example/q.tar.gz") + "}}}",
       "url of quillet linux-x64 archive: `http://d.example/q.tar.gz` uses plain http"},
  };
  for (const auto& c : cases) {
    std::string faulty = index_json();
    faulty.insert(faulty.size() - 1, ", " + c.member);
    Result<ReleaseIndex> refused = parse_release_index(faulty, kIndex);
    ASSERT_FALSE(refused.ok()) << c.member;
    EXPECT_NE(refused.error().one_line().find(c.cause), std::string::npos)
        << c.member << "\n  gave: " << refused.error().one_line();
    EXPECT_TRUE(refused.error().help().has_value()) << c.member;
  }
}

// Versions are folder names, and a Windows folder holds one of two names that differ
// only in letter case: an index that lists both is refused on every system, with a
// help for its publisher, wherever the second comes.
TEST(ReleaseIndex, RefusesVersionsThatDifferOnlyInLetterCase) {
  const std::string archive = R"({"linux-x64": )" + archive_json("q.zip") + "}";
  const struct {
    const char* first;
    const char* second;
  } twins[] = {{"1.0.0-RC.1", "1.0.0-rc.1"}, {"1.0.0-rc.1", "1.0.0-Rc.1"}, {"1.0.0+Build.7", "1.0.0+build.7"}};
  for (const auto& t : twins) {
    const std::string text = std::string(R"({"format": 1, "channels": {}, "versions": {")") + t.first + "\": " +
                             archive + R"(, "2.0.0": )" + archive + R"(, ")" + t.second + "\": " + archive + "}}";
    Result<ReleaseIndex> index = parse_release_index(text, kIndex);
    ASSERT_FALSE(index.ok()) << text;
    EXPECT_NE(index.error().one_line().find(std::string("versions `") + t.first + "` and `" + t.second +
                                            "` differ only in letter case at line 1"),
              std::string::npos)
        << index.error().one_line();
    ASSERT_TRUE(index.error().help().has_value());
    EXPECT_TRUE(index.error().help()->starts_with("the index's publisher must list each version in one spelling"));
  }
  // Versions that differ in more than case are other folders.
  const std::string text = R"({"format": 1, "channels": {}, "versions": {"1.0.0-rc.1": )" + archive +
                           R"(, "1.0.0-rc.1+a": )" + archive + R"(, "1.0.0-rc.2": )" + archive + "}}";
  EXPECT_TRUE(parse_release_index(text, kIndex).ok());
}

// An index of another format is refused as such, whatever else it holds: its
// structure may differ from this format's, and only a newer quillet reads it.
TEST(ReleaseIndex, SaysANewerQuilletReadsAnotherFormat) {
  for (const char* format : {"2", "0", "1.0", "-1"}) {
    const std::string text = std::string(R"({"versions": ["a later structure"], "format": )") + format + "}";
    Result<ReleaseIndex> index = parse_release_index(text, kIndex);
    ASSERT_FALSE(index.ok()) << format;
    EXPECT_EQ(index.error().one_line(), std::string("Invalid release index: https://q.example/r/index.json: the index "
                                                    "is of format ") +
                                            format + ", and this quillet reads format 1 only");
    EXPECT_EQ(index.error().help(), "a newer quillet reads it: update quillet, then run the command again");
  }
}

// A folder index as a mirror has it: found by its folder, read from its file, and
// its archives found beside it by their relative urls.
TEST(ReleaseIndex, ReadsAFolderIndexWhoseArchivesLieBesideIt) {
  test_support::TempDir dir;
  const std::filesystem::path folder = dir.path() / "mirror q";
  std::filesystem::create_directories(folder);
  test_support::write_bytes(folder / "index.json", index_json(archive_json("1.0.0/quillet%20one.zip")));
  Result<Location> location = find_index({folder.string(), IndexOrigin::option});
  ASSERT_TRUE(location.ok()) << location.error().one_line();
  Result<ReleaseIndex> index = read_release_index_file(*location);
  ASSERT_TRUE(index.ok()) << index.error().one_line();
  Result<const Archive*> archive = index->archive("1.0.0", "linux-x64");
  ASSERT_TRUE(archive.ok());
  EXPECT_EQ((*archive)->location.kind, Location::Kind::file);
  EXPECT_EQ(std::filesystem::path((*archive)->location.path), folder / "1.0.0" / "quillet one.zip");

  // An index that went away after it was found is named, with what to do.
  std::filesystem::remove(folder / "index.json");
  Result<ReleaseIndex> gone = read_release_index_file(*location);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message(), "Failed to read release index: " + (folder / "index.json").string());
  EXPECT_TRUE(gone.error().is_not_found());
  EXPECT_TRUE(gone.error().help().has_value());
}

// This platform's program is published for x64, so an index can list it.
TEST(ReleaseIndex, NamesATargetOfThisPlatformThatIndexesList) {
  const std::string target = target_name(config::Arch::X64);
  EXPECT_NE(std::find(kTargets.begin(), kTargets.end(), target), kTargets.end()) << target;
}

}  // namespace
}  // namespace quillet::install
