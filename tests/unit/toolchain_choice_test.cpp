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
  const FoundChoice found = find_toolchain_file(dir("a/b/c"));
  ASSERT_TRUE(found.choice.ok()) << found.choice.error().one_line();
  ASSERT_TRUE(found.choice->has_value());
  EXPECT_EQ((*found.choice)->value, "near");
  EXPECT_EQ((*found.choice)->file, platform::path_join(dir("a"), kToolchainFileName));
  EXPECT_EQ((*found.choice)->origin(), "the file " + (*found.choice)->file);
  EXPECT_TRUE(found.passed_over.empty());
}

TEST_F(ToolchainFileWalk, AFileThatCannotBeUsedIsNeverPassedOver) {
  write(base_ / "quillet-toolchain.json", R"({"toolchain": "far"})");
  fs::create_directories(base_ / "a" / "quillet-toolchain.json");
  const FoundChoice found = find_toolchain_file(dir("a/b"));
  ASSERT_FALSE(found.choice.ok());
  EXPECT_EQ(found.choice.error().message(),
            "Failed to read toolchain file: " + platform::path_join(dir("a"), kToolchainFileName));
}

TEST_F(ToolchainFileWalk, NoFileUpToTheRootMeansNoChoice) {
  // The temporary directory's own ancestors hold no toolchain file on a test machine.
  const FoundChoice found = find_toolchain_file(dir("a/b/c"));
  ASSERT_TRUE(found.choice.ok()) << found.choice.error().one_line();
  EXPECT_FALSE(found.choice->has_value());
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
  const FoundChoice found = find_toolchain_file(dir("a/b"));
  ASSERT_TRUE(found.choice.ok()) << found.choice.error().one_line();
  ASSERT_TRUE(found.choice->has_value());
  EXPECT_EQ((*found.choice)->value, "far");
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

// The error's message and help lines, as the report shows them.
std::string described(const Error& error) { return error.message() + "\n" + error.help().value_or("(no help)"); }

TEST(ChosenName, SaysWhatIsWrongWithTheNameAndNeverProposesOneWithASpace) {
  using Key = Override::Key;
  const std::string file = "/p/quillet-toolchain.json";
  const struct {
    Override choice;
    const char* said;
  } cases[] = {
      {{Key::Toolchain, "", file},
       "The toolchain name in the file /p/quillet-toolchain.json is empty\n"
       "`quillet toolchain list` shows the configured toolchains; write one of their names there"},
      {{Key::Version, "", file},
       "The toolchain version in the file /p/quillet-toolchain.json is empty\n"
       "`quillet toolchain list` shows the configured toolchains and their versions; write one of those versions "
       "there"},
      // cmd's `set QUILLET_TOOLCHAIN=nightly & quillet build`.
      {{Key::Toolchain, "nightly ", ""},
       "Missing toolchain 'nightly ', named by the environment variable QUILLET_TOOLCHAIN: the name ends with a "
       "space\nin cmd, `set QUILLET_TOOLCHAIN=nightly & ...` keeps the space before `&` in the value; write `set "
       "\"QUILLET_TOOLCHAIN=nightly\"` instead"},
      {{Key::Toolchain, " nightly", file},
       "Missing toolchain ' nightly', named by the file /p/quillet-toolchain.json: the name starts with a space\n"
       "remove the spaces around the name in the file"},
      {{Key::Toolchain, " my tools ", ""},
       "Missing toolchain ' my tools ', named by the environment variable QUILLET_TOOLCHAIN: the name starts and "
       "ends with a space\nin cmd, `set QUILLET_TOOLCHAIN=NAME & ...` keeps the space before `&` in the value; "
       "write `set \"QUILLET_TOOLCHAIN=NAME\"` instead"},
      {{Key::Version, "2026.3.0 ", file},
       "Missing managed toolchain of version '2026.3.0 ', asked for by the file /p/quillet-toolchain.json: the "
       "version ends with a space\nremove the spaces around the version in the file"},
      {{Key::Toolchain, "my tools", file},
       "Missing toolchain 'my tools', named by the file /p/quillet-toolchain.json\n`quillet toolchain list` shows "
       "the configured toolchains; add this one with `quillet toolchain add local NAME --path DIR`, or change the "
       "file"},
      // Control characters reach no terminal, from the name or from the file's path.
      {{Key::Toolchain, "b\x1b[31mRED", "/p\x07/quillet-toolchain.json"},
       "Missing toolchain 'b\\u001b[31mRED', named by the file /p\\u0007/quillet-toolchain.json\n`quillet toolchain "
       "list` shows the configured toolchains; add this one with `quillet toolchain add local NAME --path DIR`, or "
       "change the file"},
      {{Key::Toolchain, std::string("a\0b", 3), ""},
       "Missing toolchain 'a\\0b', named by the environment variable QUILLET_TOOLCHAIN\n`quillet toolchain list` "
       "shows the configured toolchains; add this one with `quillet toolchain add local NAME --path DIR`, or change "
       "the variable"},
      // Each origin is told to change itself.
      {{Key::Toolchain, "beta", ""},
       "Missing toolchain 'beta', named by the environment variable QUILLET_TOOLCHAIN\n`quillet toolchain list` "
       "shows the configured toolchains; add this one with `quillet toolchain add local beta --path DIR`, or change "
       "the variable"},
      {{Key::Toolchain, "beta", file},
       "Missing toolchain 'beta', named by the file /p/quillet-toolchain.json\n`quillet toolchain list` shows the "
       "configured toolchains; add this one with `quillet toolchain add local beta --path DIR`, or change the file"},
      {{Key::Version, "2027.1.0", ""},
       "Missing managed toolchain of version '2027.1.0', asked for by the environment variable QUILLET_TOOLCHAIN\n"
       "`quillet toolchain list` shows the configured toolchains and their versions"},
  };
  for (const auto& c : cases) {
    const Result<std::string> name = chosen_name(configuration(), c.choice);
    ASSERT_FALSE(name.ok()) << c.said;
    EXPECT_EQ(described(name.error()), c.said);
  }
}

// Toolchains whose programs are found from the current directory or not. "/opt" is
// made absolute as this platform takes it (on Windows a path without a drive depends
// on the current drive).
config::ToolchainConfig placed_toolchains() {
  const Result<std::string> opt = platform::absolute_path("/opt");
  EXPECT_TRUE(opt.ok());
  std::string absolute;
  for (const char c : opt ? *opt : std::string("/opt")) absolute += c == '\\' ? std::string("\\\\") : std::string(1, c);
  std::string json = R"({"default_toolchain": "stable", "toolchains": {
    "stable": {"type": "managed", "channel": "c", "version": "2026.2.0"},
    "Mine": {"type": "local", "path": "OPT/mine"},
    "lts": {"type": "alias", "target": "stable"},
    "rel": {"type": "local", "path": "tcs/a"},
    "rel-alias": {"type": "alias", "target": "rel"},
    "rel-command": {"type": "local", "path": "tcs/a", "command": "OPT/tool/bin/quillet"},
    "via-command": {"type": "alias", "target": "rel", "command": "OPT/tool/bin/quillet"},
    "abs-relative-command": {"type": "local", "path": "OPT/mine", "command": "tools/cli"},
    "empty-path": {"type": "local", "path": ""},
    "odd": {"type": "Managed", "version": "1"}}})";
  for (size_t at = json.find("OPT"); at != std::string::npos; at = json.find("OPT", at)) json.replace(at, 3, absolute);
  Result<config::ToolchainConfig> config = config::parse_config(json);
  EXPECT_TRUE(config.ok()) << config.error().one_line();
  return *config;
}

TEST(FileMayChoose, RefusesAProgramFoundFromTheCurrentDirectory) {
  using Key = Override::Key;
  const struct {
    const char* name;
    bool from_file;
    const char* refused;  // the help's last line, or nothing when allowed
  } cases[] = {
      {"rel", true,
       "register 'rel' by an absolute path to use it here: `quillet toolchain add local rel --path ABSOLUTE_DIR`"},
      {"rel-alias", true,
       "register 'rel' by an absolute path to use it here: `quillet toolchain add local rel --path ABSOLUTE_DIR`"},
      {"empty-path", true,
       "register 'empty-path' by an absolute path to use it here: `quillet toolchain add local empty-path --path "
       "ABSOLUTE_DIR`"},
      {"rel", false, nullptr},
      {"rel-command", true, nullptr},
      {"via-command", true, nullptr},
      {"abs-relative-command", true, nullptr},
      {"Mine", true, nullptr},
      {"lts", true, nullptr},
      // Resolution reports what it cannot resolve in its own words.
      {"odd", true, nullptr},
  };
  const config::ToolchainConfig config = placed_toolchains();
  const Result<std::string> root_dir = platform::absolute_path("/root");
  ASSERT_TRUE(root_dir.ok());
  const std::string root = *root_dir;
  for (const auto& c : cases) {
    const ChosenToolchain chosen{{Key::Toolchain, c.name, c.from_file ? "/p/quillet-toolchain.json" : ""}, c.name};
    const Status checked = check_file_may_choose(config, chosen, root);
    if (c.refused == nullptr) {
      EXPECT_TRUE(checked.ok()) << c.name << ": " << checked.error().message();
      continue;
    }
    ASSERT_FALSE(checked.ok()) << c.name;
    const std::string& help = *checked.error().help();
    EXPECT_EQ(help.substr(help.rfind('\n') + 1), c.refused);
    EXPECT_EQ(checked.error().message().rfind("Toolchain '" + std::string(c.name) +
                                                  "', chosen by the file /p/quillet-toolchain.json, is not run: its "
                                                  "program's path '",
                                              0),
              0u)
        << checked.error().message();
  }
}

}  // namespace
}  // namespace quillet::toolchain
