#include "install/location.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store_test_support.h"
#include "support/error.h"
#include "support/url.h"

namespace quillet::install {
namespace {

using platform::PathStyle;

// The order is option, variable, default, and the origin travels with the text so that later
// errors can name the source. A variable that is set but empty counts as not set: with "" and
// "def" the result is "def" with origin built_in.
TEST(ChooseIndex, TakesTheOptionThenTheVariableThenTheBuiltInDefault) {
  using O = std::optional<std::string_view>;
  const struct {
    O option;
    O variable;
    const char* built_in;
    IndexSetting setting;
  } cases[] = {
      {"opt", "var", "def", {"opt", IndexOrigin::option}},
      {std::nullopt, "var", "def", {"var", IndexOrigin::variable}},
      {std::nullopt, "", "def", {"def", IndexOrigin::built_in}},
      {std::nullopt, std::nullopt, "def", {"def", IndexOrigin::built_in}},
  };
  for (const auto& c : cases) {
    Result<IndexSetting> setting = choose_index(c.option, c.variable, c.built_in);
    ASSERT_TRUE(setting.ok()) << setting.error().one_line();
    EXPECT_EQ(*setting, c.setting);
  }
  // Nothing set in a build without a default: the user learns both ways to name one.
  Result<IndexSetting> none = choose_index(std::nullopt, "", "");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "No release index is set: this quillet was built without a default index");
  ASSERT_TRUE(none.error().help().has_value());
  EXPECT_NE(none.error().help()->find("--index LOCATION, or set QUILLET_INDEX"), std::string::npos);
  // An empty option is different from an empty variable: it is refused and does not fall through
  // to "var" or "def".
  EXPECT_FALSE(choose_index(std::string_view(""), "var", "def").ok());
  EXPECT_EQ(index_origin_text(IndexOrigin::variable), "QUILLET_INDEX");
}

TEST(FindIndex, TakesHttpsAndLoopbackHttpUrlsAndAFolderOnesIndex) {
  const struct {
    const char* text;
    const char* url_or_failure;
  } cases[] = {
      {"https://q.example/quillet/index.json", "https://q.example/quillet/index.json"},
      {"HTTPS://q.example/quillet/", "https://q.example/quillet/index.json"},
      {"https://q.example", "https://q.example/index.json"},
      {"https://q.example?key=1", "https://q.example/index.json?key=1"},
      {"https://q.example/i.json?v=2#top", "https://q.example/i.json?v=2"},
      {"http://localhost:8000/", "http://localhost:8000/index.json"},
      {"http://127.0.0.1/x/index.json", "http://127.0.0.1/x/index.json"},
      {"http://[::1]:8443/m/", "http://[::1]:8443/m/index.json"},
      {"http://q.example/index.json", "uses plain http"},
      {"http://127.0.0.1@evil.example/", "uses plain http"},
      {"http://localhost.evil.example/", "uses plain http"},
      {"ftp://q.example/index.json", "is neither an https:// nor a file:// URL"},
      {"https:///index.json", "names no host"},
      {"https://q.example:8o/", "has a port that is no number"},
      {"https://user:secret/x@q.example/", "has a port that is no number"},
      {"https://q.example/a b/", "is not a valid URL"},
  };
  for (const auto& c : cases) {
    Result<Location> location = find_index({c.text, IndexOrigin::variable});
    if (location.ok()) {
      EXPECT_EQ(location->kind, Location::Kind::network) << c.text;
      EXPECT_EQ(location->url, c.url_or_failure) << c.text;
      continue;
    }
    const Error& error = location.error();
    EXPECT_NE(error.one_line().find(c.url_or_failure), std::string::npos) << c.text << ": " << error.one_line();
    EXPECT_EQ(error.message(),
              "Invalid release index location: " + url_without_password(c.text) + " (from QUILLET_INDEX)");
    EXPECT_TRUE(error.help().has_value()) << c.text;
  }
}

TEST(FindIndex, TakesAFileOrAFolderByPathOrFileUrl) {
  test_support::TempDir dir;
  // The space in the folder name makes the path and its URL differ, so a missing escape or a
  // missing decode would show.
  const std::filesystem::path folder = dir.path() / "a b";
  std::filesystem::create_directories(folder);
  test_support::write_bytes(folder / "index.json", "{}");
  test_support::write_bytes(folder / "other.json", "{}");
  const std::string index = (folder / "index.json").string();
  const struct {
    std::string text;
    std::string path;
  } cases[] = {
      {folder.string(), index},
      {index, index},
      {(folder / "other.json").string(), (folder / "other.json").string()},
      {file_url(folder.string()), index},
      {file_url(index), index},
  };
  for (const auto& c : cases) {
    Result<Location> location = find_index({c.text, IndexOrigin::option});
    ASSERT_TRUE(location.ok()) << c.text << ": " << location.error().one_line();
    // Whether the text was a path or a URL, a folder or a file, the Location has both forms, and
    // its URL is the encoded form of the final path.
    EXPECT_EQ(*location, (Location{Location::Kind::file, file_url(c.path), c.path})) << c.text;
  }
  Result<Location> missing = find_index({(folder / "none").string(), IndexOrigin::built_in});
  ASSERT_FALSE(missing.ok());
  // The not-found kind must survive the wrapping into a location error, so that callers can still
  // tell a missing file from other failures.
  EXPECT_TRUE(missing.error().is_not_found()) << missing.error().one_line();
  EXPECT_NE(missing.error().message().find("(from the built-in default)"), std::string::npos);
}

TEST(FileUrl, NamesLocalAndUncPathsOfEachPlatform) {
  // Escapes are decoded once and as bytes: `%C3%A9` gives the two UTF-8 bytes of one letter and
  // `%25` a plain percent sign. `%FF` is not UTF-8 and `%00` would put a null byte into the path,
  // so both are refused.
  const struct {
    PathStyle style;
    const char* url;
    const char* path;  // nullptr: `failure` is expected
    const char* failure;
  } cases[] = {
      {PathStyle::windows, "file:///C:/x/index.json", "C:\\x\\index.json", ""},
      {PathStyle::windows, "FILE:///c:/", "c:\\", ""},
      {PathStyle::windows, "file:///C:", "C:\\", ""},
      {PathStyle::windows, "file:C:/x", "C:\\x", ""},
      {PathStyle::windows, "file://localhost/C:/x", "C:\\x", ""},
      {PathStyle::windows, "file://server/share/q/index.json", "\\\\server\\share\\q\\index.json", ""},
      {PathStyle::windows, "file:///D:/a%20b/%C3%A9%25", "D:\\a b\\\xC3\xA9%", ""},
      {PathStyle::windows, "file:///x/index.json", nullptr, "names no drive or server"},
      {PathStyle::windows, "file:///../x", nullptr, "names no drive or server"},
      {PathStyle::windows, "file://server", nullptr, "names no share"},
      {PathStyle::windows, "file:///C:/x?v=1", nullptr, "has a query"},
      {PathStyle::windows, "file:///C:/%FF", nullptr, "does not decode to a UTF-8 path"},
      {PathStyle::windows, "file:///C:/a%00b", nullptr, "does not decode to a UTF-8 path"},
      {PathStyle::windows, "file:///C:/a b", nullptr, "is not a valid URL"},
      {PathStyle::posix, "file:///srv/q/index.json", "/srv/q/index.json", ""},
      {PathStyle::posix, "file://localhost/srv", "/srv", ""},
      {PathStyle::posix, "file:/srv/a%20b", "/srv/a b", ""},
      {PathStyle::posix, "file://server/srv", nullptr, "names the host `server`"},
      {PathStyle::posix, "file:srv", nullptr, "names no absolute path"},
      {PathStyle::posix, "https://q.example/x", nullptr, "is no file: URL"},
  };
  for (const auto& c : cases) {
    Result<std::string> path = file_url_path(c.url, c.style);
    if (c.path == nullptr) {
      ASSERT_FALSE(path.ok()) << c.url << " gave " << *path;
      EXPECT_NE(path.error().one_line().find(c.failure), std::string::npos) << c.url << ": " << path.error().one_line();
    } else {
      ASSERT_TRUE(path.ok()) << c.url << ": " << path.error().one_line();
      EXPECT_EQ(*path, c.path) << c.url;
    }
  }
}

// Characters with a meaning in URLs have to be escaped or the path would be cut or altered on
// reading: `#` becomes `%23`, `?` becomes `%3F` and `%` becomes `%25`. Letters outside ASCII are
// escaped byte by byte.
TEST(FileUrl, EncodesWhatAPathHoldsSoThatItReadsBack) {
  const struct {
    PathStyle style;
    const char* path;
    const char* url;
  } cases[] = {
      {PathStyle::windows, "C:\\a b\\index.json", "file:///C:/a%20b/index.json"},
      {PathStyle::windows, "C:\\100%\\#1\\\xC3\xA9", "file:///C:/100%25/%231/%C3%A9"},
      {PathStyle::windows, "\\\\server\\share\\q", "file://server/share/q"},
      {PathStyle::posix, "/srv/a b/#x?;y", "file:///srv/a%20b/%23x%3F%3By"},
      {PathStyle::posix, "/", "file:///"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_url(c.path, c.style), c.url) << c.path;
    Result<std::string> back = file_url_path(c.url, c.style);
    ASSERT_TRUE(back.ok()) << c.url << ": " << back.error().one_line();
    EXPECT_EQ(*back, c.path);
  }
  // The extended-length forms name the same files.
  EXPECT_EQ(file_url("\\\\?\\C:\\x", PathStyle::windows), "file:///C:/x");
  // In this form `UNC` takes the place of the two leading backslashes, so it is removed with the
  // prefix and `server` becomes the host.
  EXPECT_EQ(file_url("\\\\?\\UNC\\server\\share\\x", PathStyle::windows), "file://server/share/x");
}

TEST(ArchiveLocation, ResolvesAgainstTheIndexAndRefusesWhatProvesNothing) {
  const Location https{Location::Kind::network, "https://q.example/r/index.json", ""};
  const Location loopback{Location::Kind::network, "http://127.0.0.1:8443/index.json", ""};
  const Location posix_file{Location::Kind::file, "file:///srv/q/index.json", "/srv/q/index.json"};
  const Location unc_file{Location::Kind::file, "file://server/share/q/index.json",
                          "\\\\server\\share\\q\\index.json"};
  const Location drive_file{Location::Kind::file, "file:///C:/m/index.json", "C:\\m\\index.json"};
  const struct {
    const Location& index;
    PathStyle style;
    const char* reference;
    Location target;  // empty url: `failure` is expected
    const char* failure;
  } cases[] = {
      {https, PathStyle::posix, "2026.2.0/q.zip", {Location::Kind::network, "https://q.example/r/2026.2.0/q.zip", ""}, ""},
      {https, PathStyle::posix, "https://cdn.example/q.zip?sig=a", {Location::Kind::network, "https://cdn.example/q.zip?sig=a", ""}, ""},
      {https, PathStyle::posix, "HTTPS://cdn.example/q.zip", {Location::Kind::network, "https://cdn.example/q.zip", ""}, ""},
      {https, PathStyle::posix, "http://localhost/q.zip", {Location::Kind::network, "http://localhost/q.zip", ""}, ""},
      {https, PathStyle::posix, "http://cdn.example/q.zip", {}, "uses plain http"},
      {https, PathStyle::posix, "file:///etc/passwd", {}, "is a file: URL"},
      {https, PathStyle::posix, "ftp://cdn.example/q.zip", {}, "is neither an https:// nor a file:// URL"},
      {https, PathStyle::posix, "https:q.zip", {}, "names no host"},
      {https, PathStyle::posix, "", {}, "the archive's url is empty"},
      {https, PathStyle::posix, "a b.zip", {}, "is not a valid URL"},
      {https, PathStyle::posix, "2026.2.0\\q.zip", {}, "is not a valid URL"},
      // A network index may keep its archives above its folder on its host...
      {https, PathStyle::posix, "../q.zip#part", {Location::Kind::network, "https://q.example/q.zip", ""}, ""},
      {https, PathStyle::posix, "/releases/q.zip", {Location::Kind::network, "https://q.example/releases/q.zip", ""}, ""},
      {https, PathStyle::posix, "a%2Eb/q%20.zip", {Location::Kind::network, "https://q.example/r/a%2Eb/q%20.zip", ""}, ""},
      // ...but reaches another host only by a URL with a scheme, and no name decodes
      // to a separator or a dot segment that resolution never saw.
      {https, PathStyle::posix, "//cdn.example/q.zip", {}, "names a host without a scheme"},
      {loopback, PathStyle::posix, "//evil.example/q.zip", {}, "names a host without a scheme"},
      {https, PathStyle::posix, "%2e%2e/%2E%2e/q.zip", {}, "holds an encoded dot segment (`%2e%2e`)"},
      {https, PathStyle::posix, "v/%2e/q.zip", {}, "holds an encoded dot segment"},
      {https, PathStyle::posix, "..%2f..%2fq.zip", {}, "holds an encoded separator (%2F or %5C) in the name `../../q.zip`"},
      {https, PathStyle::posix, "a%5C..%5Cq.zip", {}, "holds an encoded separator"},
      {loopback, PathStyle::posix, "q.zip", {Location::Kind::network, "http://127.0.0.1:8443/q.zip", ""}, ""},
      // A folder index's archives lie in its folder.
      {posix_file, PathStyle::posix, "v/q.zip", {Location::Kind::file, "file:///srv/q/v/q.zip", "/srv/q/v/q.zip"}, ""},
      {posix_file, PathStyle::posix, "./v/../w/q%20b.zip", {Location::Kind::file, "file:///srv/q/w/q%20b.zip", "/srv/q/w/q b.zip"}, ""},
      {posix_file, PathStyle::posix, "../q.zip", {}, "leads out of the folder that holds index.json"},
      {posix_file, PathStyle::posix, "v/../../q/q.zip", {}, "leads out of the folder"},
      {posix_file, PathStyle::posix, "../../outside/secret.txt", {}, "leads out of the folder"},
      {posix_file, PathStyle::posix, "%2e%2e/outside/q.zip", {}, "holds an encoded dot segment"},
      {posix_file, PathStyle::posix, "v/..%2f..%2fq.zip", {}, "holds an encoded separator"},
      {posix_file, PathStyle::posix, "/srv/q/v/q.zip", {}, "is an absolute path"},
      {posix_file, PathStyle::posix, "//server/q.zip", {}, "names a host without a scheme"},
      {posix_file, PathStyle::posix, "v/", {}, "names a folder, not an archive"},
      {posix_file, PathStyle::posix, "v/..", {}, "names a folder, not an archive"},
      {posix_file, PathStyle::posix, "v//q.zip", {}, "has an empty component"},
      {posix_file, PathStyle::posix, "v/%1b%5b2J.zip", {}, "names the file \"v/\\x1b[2J.zip\", which holds a control character"},
      // Names that Windows reads otherwise are refused on Linux too: a mirror is a
      // folder that may be copied to Windows.
      {posix_file, PathStyle::posix, "NUL", {}, "reserves for a device"},
      {posix_file, PathStyle::posix, "v/a:b.zip", {}, "holds a colon"},
      {posix_file, PathStyle::posix, "q.zip.", {}, "ends in a dot or a space"},
      // Windows: no share, device or drive that the index is not on.
      {unc_file, PathStyle::windows, "v/q.zip",
       {Location::Kind::file, "file://server/share/q/v/q.zip", "\\\\server\\share\\q\\v\\q.zip"}, ""},
      {unc_file, PathStyle::windows, "../../other/q.zip", {}, "leads out of the folder"},
      {unc_file, PathStyle::windows, "/other/q.zip", {}, "is an absolute path"},
      {drive_file, PathStyle::windows, "v/q.zip", {Location::Kind::file, "file:///C:/m/v/q.zip", "C:\\m\\v\\q.zip"}, ""},
      {drive_file, PathStyle::windows, "//evilhost/share/q.zip", {}, "names a host without a scheme"},
      {drive_file, PathStyle::windows, "//./pipe/q", {}, "names a host without a scheme"},
      {drive_file, PathStyle::windows, "//?/C:/q.zip", {}, "names a host without a scheme"},
      {drive_file, PathStyle::windows, "\\\\evilhost\\share\\q.zip", {}, "is not a valid URL"},
      {drive_file, PathStyle::windows, "\\\\?\\C:\\q.zip", {}, "is not a valid URL"},
      {drive_file, PathStyle::windows, "\\??\\C:\\q.zip", {}, "is not a valid URL"},
      {drive_file, PathStyle::windows, "%5C%5Cevilhost%5Cshare%5Cq.zip", {}, "holds an encoded separator"},
      {drive_file, PathStyle::windows, "%2F%2Fevilhost/share/q.zip", {}, "holds an encoded separator"},
      {drive_file, PathStyle::windows, "/C:/x.zip", {}, "is an absolute path"},
      {drive_file, PathStyle::windows, "C:x.zip", {}, "is neither an https:// nor a file:// URL"},
      {drive_file, PathStyle::windows, "C%3Ax.zip", {}, "has a drive prefix"},
      {drive_file, PathStyle::windows, "./D:x.zip", {}, "has a drive prefix"},
      {drive_file, PathStyle::windows, "v/q.zip:stream", {}, "holds a colon"},
      {drive_file, PathStyle::windows, "COM1", {}, "reserves for a device"},
      {drive_file, PathStyle::windows, "v/con.zip", {}, "reserves for a device"},
      {drive_file, PathStyle::windows, "v/lpt%C2%B9", {}, "reserves for a device"},
      {drive_file, PathStyle::windows, "v/.. /q.zip", {}, "is not a valid URL"},
      {drive_file, PathStyle::windows, "v/..%20/q.zip", {}, "ends in a dot or a space"},
      {drive_file, PathStyle::windows, "v/.../q.zip", {}, "ends in a dot or a space"},
      {drive_file, PathStyle::windows, "../../../x.zip", {}, "leads out of the folder"},
      {drive_file, PathStyle::windows, "x.zip?v=1", {}, "has a query"},
  };
  for (const auto& c : cases) {
    Result<Location> target = archive_location(c.index, c.reference, c.style);
    if (c.target.url.empty()) {
      ASSERT_FALSE(target.ok()) << c.reference << " gave " << target->url;
      EXPECT_NE(target.error().one_line().find(c.failure), std::string::npos)
          << c.reference << ": " << target.error().one_line();
    } else {
      ASSERT_TRUE(target.ok()) << c.reference << ": " << target.error().one_line();
      EXPECT_EQ(*target, c.target) << c.reference;
    }
  }
}

// Every message shows a location from outside with its password masked and its
// control characters written out, refused or not.
TEST(LocationMessages, MaskPasswordsAndWriteOutControls) {
  const Location https{Location::Kind::network, "https://q.example/r/index.json", ""};
  for (const char* text : {"http://ci:tok3n@host/", "ftp://user:tok3n@host/", "https://u:tok3n@h/a b/",
                           "https://u:tok3n@h:1/\x1b[2J", "ci:tok3n@host/index.json"}) {
    Result<Location> location = find_index({text, IndexOrigin::variable});
    ASSERT_FALSE(location.ok()) << text;
    const std::string report = format_report(location.error());
    EXPECT_EQ(report.find("tok3n"), std::string::npos) << report;
    EXPECT_NE(report.find(":***@"), std::string::npos) << report;
    EXPECT_EQ(report.find('\x1b'), std::string::npos) << report;
  }
  for (const char* reference : {"http://u:tok3n@cdn.example/q.zip", "ftp://u:tok3n@cdn.example/q.zip",
                                "https://u:tok3n@cdn.example/a b.zip", "//u:tok3n@evil.example/q.zip",
                                "file://u:tok3n@server/share/q.zip"}) {
    Result<Location> location = archive_location(https, reference, PathStyle::windows);
    ASSERT_FALSE(location.ok()) << reference;
    EXPECT_EQ(location.error().one_line().find("tok3n"), std::string::npos) << location.error().one_line();
    EXPECT_NE(location.error().one_line().find(":***@"), std::string::npos) << location.error().one_line();
  }
  Result<Location> escaped = archive_location(https, "a\x1b[2J\xE2\x80\xAE.zip", PathStyle::posix);
  ASSERT_FALSE(escaped.ok());
  EXPECT_EQ(escaped.error().one_line(), "`a\\u001b[2J\\u202e.zip` is not a valid URL (RFC 3986)");
  const Location secret{Location::Kind::network, "https://u:tok3n@h/\xE2\x80\xAE/index.json", ""};
  EXPECT_EQ(secret.shown(), "https://u:***@h/\\u202e/index.json");
  const Location file{Location::Kind::file, "", "/srv/\xE2\x80\xAEq/a:b@c/index.json"};
  EXPECT_EQ(file.shown(), "/srv/\\u202eq/a:b@c/index.json");
}

}  // namespace
}  // namespace quillet::install
