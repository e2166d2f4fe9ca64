#include "toolchain/choice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ci_skip.h"
#include "config/config_reader.h"
#include "platform/path.h"

namespace quillet::toolchain {
namespace {

namespace fs = std::filesystem;

std::string describe(const Result<Override>& choice) {
  if (!choice) return "error: " + choice.error().one_line();
  return (choice->key == Override::Key::Toolchain ? "toolchain " : "version ") + choice->value;
}

TEST(ToolchainFile, ReadsOneChoiceOrSaysWhatIsWrong) {
  const struct {
    const char* bytes;
    const char* read;
  } cases[] = {
      {R"({"toolchain": "stable"})", "toolchain stable"},
      {R"({"version": "2026.1.0"})", "version 2026.1.0"},
      {"\xEF\xBB\xBF{\"toolchain\": \"stable\"}", "toolchain stable"},
      {R"({"comment": {"why": [1, 2]}, "toolchain": "x", "later": null})", "toolchain x"},
      {R"({"toolchain": "C:\\Tools\\Quillet"})", "toolchain C:\\Tools\\Quillet"},
      {R"({"toolchain": "stable")",
       "error: Failed to parse toolchain file: P: EOF while parsing an object at line 1 column 22"},
      {R"({})", "error: Failed to parse toolchain file: P: missing field `toolchain` or `version` at line 1 column 2"},
      {R"({"toolchain": "a", "version": "1.0.0"})",
       "error: Failed to parse toolchain file: P: fields `toolchain` and `version` both given; keep one at line 1 "
       "column 38"},
      {R"({"toolchain": "a", "toolchain": "b"})",
       "error: Failed to parse toolchain file: P: duplicate field `toolchain` at line 1 column 30"},
      {R"({"version": 2026})",
       "error: Failed to parse toolchain file: P: invalid type: integer `2026`, expected a string at line 1 column 16"},
      {R"("stable")",
       "error: Failed to parse toolchain file: P: invalid type: string \"stable\", expected a toolchain file object at "
       "line 1 column 8"},
      {"\xFF\xFE{\0}\0", "error: Failed to read toolchain file: P: stream is UTF-16 (little-endian); save the file as "
                         "UTF-8"},
  };
  for (const auto& c : cases) {
    // Some cases hold NUL bytes; the UTF-16 one is the only one, and ends at its last.
    const std::string_view bytes = std::string_view(c.bytes).starts_with("\xFF\xFE")
                                       ? std::string_view(c.bytes, 6)
                                       : std::string_view(c.bytes);
    EXPECT_EQ(describe(parse_toolchain_file(bytes, "P")), c.read) << c.bytes;
  }
}

TEST(ToolchainFile, AFaultOfStructureSaysWhatTheFileHolds) {
  const Result<Override> choice = parse_toolchain_file("{}", "P");
  ASSERT_FALSE(choice.ok());
  EXPECT_EQ(choice.error().help(), R"(the file holds one of {"toolchain": "NAME"} and {"version": "VERSION"})");
  // A file saved as ANSI is told how to save this file, not toolchains.json.
  const Result<Override> ansi = parse_toolchain_file("{\"toolchain\": \"caf\xE9\"}", "P");
  ASSERT_FALSE(ansi.ok());
  EXPECT_EQ(ansi.error().help()->rfind("save quillet-toolchain.json as UTF-8", 0), 0u) << *ansi.error().help();
}

class ToolchainFileWalk : public testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() /
            ("quillet-choice-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "a" / "b" / "c");
  }
  void TearDown() override { fs::remove_all(base_); }

  void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  std::string dir(const fs::path& relative) { return *platform::absolute_path((base_ / relative).string()); }

  fs::path base_;
};

TEST_F(ToolchainFileWalk, TheNearestFileWinsAndItsPathIsKept) {
  write(base_ / "quillet-toolchain.json", R"({"toolchain": "far"})");
  write(base_ / "a" / "quillet-toolchain.json", R"({"toolchain": "near"})");
  const auto found = find_toolchain_file(dir("a/b/c"));
  ASSERT_TRUE(found.ok()) << found.error().one_line();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->value, "near");
  EXPECT_EQ((*found)->file, platform::path_join(dir("a"), kToolchainFileName));
  EXPECT_EQ((*found)->origin(), "the file " + (*found)->file);
}

TEST_F(ToolchainFileWalk, AFileThatCannotBeUsedIsNeverPassedOver) {
  write(base_ / "quillet-toolchain.json", R"({"toolchain": "far"})");
  fs::create_directories(base_ / "a" / "quillet-toolchain.json");
  const auto found = find_toolchain_file(dir("a/b"));
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message(),
            "Failed to read toolchain file: " + platform::path_join(dir("a"), kToolchainFileName));
}

TEST_F(ToolchainFileWalk, NoFileUpToTheRootMeansNoChoice) {
  // The temporary directory's own ancestors hold no toolchain file on a test machine.
  const auto found = find_toolchain_file(dir("a/b/c"));
  ASSERT_TRUE(found.ok()) << found.error().one_line();
  EXPECT_FALSE(found->has_value());
}

TEST_F(ToolchainFileWalk, ALinkToNothingCountsAsNoFile) {
  std::error_code error;
  fs::create_symlink(base_ / "gone.json", base_ / "a" / "quillet-toolchain.json", error);
  // Wine 8 implements no CreateSymbolicLinkW; the end-to-end tests make this link on
  // the host. Windows makes links, or refuses for want of a privilege, and there a
  // skip fails under CI.
  if (error == std::errc::function_not_supported) {
    GTEST_SKIP() << "this system implements no symbolic links (Wine 8 has no CreateSymbolicLinkW: "
                 << error.message() << "), so no link to nothing can be made and the walk past one is not shown";
  }
  if (error) SKIP_UNLESS_IN_CI("cannot make a symbolic link here: " + error.message());
  write(base_ / "quillet-toolchain.json", R"({"toolchain": "far"})");
  const auto found = find_toolchain_file(dir("a/b"));
  ASSERT_TRUE(found.ok()) << found.error().one_line();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->value, "far");
}

config::ToolchainConfig configuration() {
  Result<config::ToolchainConfig> config = config::parse_config(R"({"default_toolchain": "stable", "toolchains": {
    "stable": {"type": "managed", "channel": "c", "version": "2026.2.0"},
    "Mine": {"type": "local", "path": "/opt/mine"},
    "first": {"type": "managed", "channel": "c", "version": "2026.1.0"},
    "second": {"type": "managed", "channel": "d", "version": "2026.1.0"},
    "lts": {"type": "alias", "target": "first"}}})");
  EXPECT_TRUE(config.ok());
  return *config;
}

std::string chosen(const Override& choice) {
  const Result<std::string> name = chosen_name(configuration(), choice);
  return name ? *name : "error: " + name.error().one_line();
}

TEST(ChosenName, NamesAConfiguredEntryAndNothingElse) {
  using Key = Override::Key;
  const struct {
    Override choice;
    const char* name;
  } cases[] = {
      {{Key::Toolchain, "mine", "/p/quillet-toolchain.json"}, "mine"},
      {{Key::Toolchain, "lts", ""}, "lts"},
      {{Key::Version, "2026.1.0", "/p/quillet-toolchain.json"}, "first"},
      {{Key::Version, "2026.1", "/p/quillet-toolchain.json"},
       "error: Missing managed toolchain of version '2026.1', asked for by the file /p/quillet-toolchain.json"},
      {{Key::Toolchain, "nightly", ""},
       "error: Missing toolchain 'nightly', named by the environment variable QUILLET_TOOLCHAIN"},
      {{Key::Toolchain, "/opt/mine", "/p/quillet-toolchain.json"},
       "error: Missing toolchain '/opt/mine', named by the file /p/quillet-toolchain.json"},
      {{Key::Toolchain, "/opt/mine/bin/quillet", ""},
       "error: Missing toolchain '/opt/mine/bin/quillet', named by the environment variable QUILLET_TOOLCHAIN"},
  };
  for (const auto& c : cases) EXPECT_EQ(chosen(c.choice), c.name) << c.choice.value;
}

}  // namespace
}  // namespace quillet::toolchain
