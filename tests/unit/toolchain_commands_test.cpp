// The toolchain commands against real configuration files in a fresh root.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/installation.h"
#include "commands/add.h"
#include "commands/default_toolchain.h"
#include "commands/list.h"
#include "commands/remove.h"
#include "commands/which.h"
#include "config/config_reader.h"
#include "config/json_writer.h"
#include "config/model.h"
#include "platform/atomic_write_fault.h"
#include "platform/path.h"
#include "store_test_support.h"

namespace quillet::commands {
namespace {

using test_support::listing;
using test_support::read_bytes;
using test_support::TempDir;
using test_support::write_bytes;

// Keeps the two streams apart so a test can check which one a command wrote to. Both strings only
// grow, so a test that runs several cases assigns {} to start over.
struct Recorded {
  std::string out;
  std::string err;
};

// Gives each test its own temporary root, the paths derived from it and a record of what commands
// printed. Tests plant a configuration as raw text, run a command, then compare the bytes on disk
// or a fresh load with what they expect.
class ToolchainCommands : public ::testing::Test {
 protected:
  // Only computes paths under the root. No configuration file exists until a test writes one or a
  // command creates it, which the test of adding to a root without a file relies on.
  ToolchainCommands() : paths_(commands::installation_at(root_.str())) {}

  // The lambda captures the fixture, so the returned output must not outlive the test. It appends,
  // so two commands run in a row leave both their lines in printed_, in call order.
  Output recorder() {
    return [this](platform::StdStream stream, std::string_view text) {
      (stream == platform::StdStream::Out ? printed_.out : printed_.err) += text;
      return Status::success();
    };
  }
  // An output whose every write fails, as a full disk makes it fail.
  static Output refusing_output() {
    // The context goes in front of the cause when the error is put on one line, giving "Failed to
    // write to standard output: No space left on device", which the last test compares exactly.
    return [](platform::StdStream, std::string_view) {
      return Status(Error("No space left on device").context("Failed to write to standard output"));
    };
  }
  // Writes the text untouched instead of going through the config writer, so tests can plant
  // malformed JSON, unknown types and unusual spellings.
  void write_config(const std::string& text) { write_bytes(paths_.config_path, text); }
  std::string config_bytes() { return read_bytes(paths_.config_path); }
  // Loads from disk on every call, so it shows what was really saved. A failed load is recorded as
  // a test failure and yields an empty config, so the caller's comparisons still run; error() is
  // only read when the load failed.
  config::ToolchainConfig config() {
    Result<config::ToolchainConfig> loaded = config::ToolchainConfig::load(paths_.config_path);
    EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error().one_line());
    return loaded.ok() ? *loaded : config::ToolchainConfig{};
  }
  std::vector<std::string> names() {
    std::vector<std::string> result;
    // The loop binds to a data member of the temporary that config() returns, which keeps the
    // whole temporary alive while iterating. Calling an accessor that returns a reference here
    // instead could leave the loop dangling.
    for (const auto& [name, _] : config().toolchains) result.push_back(name.str());
    return result;
  }
  // A command-line program where resolution looks for it.
  void make_program(const std::string& dir, const std::string& relative = std::string(platform::kToolchainProgram)) {
    const std::filesystem::path program = platform::path_join(dir, relative);
    // The relative path may have directories of its own, such as tools/q, so the parents are
    // created first. The file is plain text: the tests need it to be found, not run.
    std::filesystem::create_directories(program.parent_path());
    write_bytes(program, "program");
  }

  Status add(commands::AddCommand command) { return add_toolchain(command, paths_, recorder()); }
  // The channel is fixed to "stable" whatever the name is, so a toolchain called beta is stored
  // with that channel too. The initialiser is positional and must follow the field order of
  // Managed; the two strings before the version would swap without a compile error.
  static commands::AddCommand managed(std::string name, std::string version, bool make_default = false,
                                 std::optional<std::string> command = std::nullopt) {
    return commands::AddCommand{commands::AddCommand::Managed{std::move(name), "stable", std::move(version), std::nullopt,
                                                    false, std::move(command), make_default}};
  }
  // Leaves the command unset. The path need not exist for an add to succeed: tests add paths such
  // as /q with nothing there.
  static commands::AddCommand local(std::string name, std::string path, bool make_default = false) {
    return commands::AddCommand{commands::AddCommand::Local{std::move(name), std::move(path), std::nullopt, make_default}};
  }
  static commands::AddCommand alias(std::string name, std::string target, bool make_default = false) {
    return commands::AddCommand{commands::AddCommand::Alias{std::move(name), std::move(target), std::nullopt, make_default}};
  }

  // Must stay declared before paths_. Members are initialised in declaration order, and the
  // constructor reads root_ to compute the paths.
  TempDir root_;
  commands::Installation paths_;
  Recorded printed_;
};

// Returns the text as a JSON string with its surrounding quotes. Temporary paths go through this
// because a backslash in a Windows path would otherwise be read as a JSON escape.
std::string quoted(const std::string& text) {
  std::string out;
  config::append_json_string(out, text);
  return out;
}

// Maps success to a marker text, so a command that unexpectedly succeeds shows up as an ordinary
// mismatch and error() is never called on a successful status.
std::string message_of(const Status& status) { return status.ok() ? "<success>" : status.error().one_line(); }

// --- add ---------------------------------------------------------------------

TEST_F(ToolchainCommands, AddingToARootWithoutAFileCreatesItWithTheDefault) {
  // No default flag is passed, yet the first toolchain becomes the default, because there is no
  // usable one yet.
  ASSERT_TRUE(add(managed("stable", "2026.1.0")).ok());
  EXPECT_EQ(printed_.out, "Added new toolchain 'stable'\nSet 'stable' as default toolchain\n");
  // The exact bytes pin the format: two-space indents, type first, unset optional fields left out
  // and no newline at the end.
  EXPECT_EQ(config_bytes(),
            "{\n  \"default_toolchain\": \"stable\",\n  \"toolchains\": {\n    \"stable\": {\n"
            "      \"type\": \"managed\",\n      \"channel\": \"stable\",\n      \"version\": \"2026.1.0\"\n"
            "    }\n  }\n}");
}

TEST_F(ToolchainCommands, AddingDecidesTheDefault) {
  // An existing default is kept unless the flag is given. A default that names no entry counts as
  // none: both "" and "removed-by-hand" give way to beta without the flag, while "stable" stays.
  const struct {
    const char* initial_default;
    bool flag;
    const char* expected_out;
    const char* expected_default;
  } cases[] = {
      {"stable", false, "Added new toolchain 'beta'\n", "stable"},
      {"stable", true, "Added new toolchain 'beta'\nSet 'beta' as default toolchain\n", "beta"},
      {"", false, "Added new toolchain 'beta'\nSet 'beta' as default toolchain\n", "beta"},
      {"removed-by-hand", false, "Added new toolchain 'beta'\nSet 'beta' as default toolchain\n", "beta"},
  };
  for (const auto& c : cases) {
    write_config(std::string("{\"default_toolchain\": \"") + c.initial_default +
                 "\", \"toolchains\": {\"stable\": {\"type\": \"managed\", \"channel\": \"stable\", "
                 "\"version\": \"1.0.0\"}}}");
    // The recorder appends, so without this reset the second case would also see the first case's
    // output.
    printed_ = {};
    ASSERT_TRUE(add(managed("beta", "2.0.0", c.flag)).ok()) << c.initial_default;
    EXPECT_EQ(printed_.out, c.expected_out) << c.initial_default;
    EXPECT_EQ(config().default_toolchain.str(), c.expected_default);
    EXPECT_EQ(names(), (std::vector<std::string>{"stable", "beta"}));
  }
}

TEST_F(ToolchainCommands, AddingTheDefaultAgainWithTheFlagPrintsBothLines) {
  ASSERT_TRUE(add(managed("stable", "1.0.0")).ok());
  printed_ = {};
  // The first add already made stable the default, so this one changes nothing there. The second
  // line is printed because the flag was given, not because the default changed.
  ASSERT_TRUE(add(managed("stable", "1.0.1", true)).ok());
  EXPECT_EQ(printed_.out, "Updated existing toolchain 'stable'\nSet 'stable' as default toolchain\n");
}

TEST_F(ToolchainCommands, UpdatingKeepsPositionSpellingEnvDescriptionCommandAndSameKindExtra) {
  // The entry is stored as "Beta" and updated as "beta", so the lookup has to ignore case. It sits
  // between two others so that a remove-and-append would show up as a changed order.
  write_config(R"({"default_toolchain": "first", "toolchains": {
    "first": {"type": "local", "path": "/x"},
    "Beta": {"type": "managed", "channel": "old", "version": "1.0.0", "arch": "x64", "pinned": true,
             "mirror": "m", "command": "c.exe", "env": {"A": "1"}, "description": "d"},
    "last": {"type": "local", "path": "/y"}}})");
  ASSERT_TRUE(add(commands::AddCommand{commands::AddCommand::Managed{"beta", "insiders", "2.0.0", config::Arch::Arm64, false,
                                                           std::nullopt, true}})
                  .ok());
  EXPECT_EQ(printed_.out, "Updated existing toolchain 'beta'\nSet 'beta' as default toolchain\n");
  // The key keeps the spelling "Beta" while default_toolchain takes "beta" as typed. Channel,
  // version and arch come from the command. The unknown key mirror survives because the entry is
  // still managed, and c.exe stays because no new command was given.
  EXPECT_EQ(config_bytes(),
            "{\n  \"default_toolchain\": \"beta\",\n  \"toolchains\": {\n"
            "    \"first\": {\n      \"type\": \"local\",\n      \"path\": \"/x\"\n    },\n"
            "    \"Beta\": {\n      \"type\": \"managed\",\n      \"channel\": \"insiders\",\n"
            "      \"version\": \"2.0.0\",\n      \"arch\": \"arm64\",\n      \"mirror\": \"m\",\n"
            "      \"command\": \"c.exe\",\n      \"env\": {\n        \"A\": \"1\"\n      },\n"
            "      \"description\": \"d\"\n    },\n"
            "    \"last\": {\n      \"type\": \"local\",\n      \"path\": \"/y\"\n    }\n  }\n}");
}

TEST_F(ToolchainCommands, ChangingTheKindDropsTheOldKindButKeepsTheRest) {
  // Entry t goes from managed to local, so channel, version and mirror must go while env and
  // description stay. Entry u has a type the program does not know, and its url is dropped in the
  // same way.
  write_config(R"({"default_toolchain": "t", "toolchains": {
    "t": {"type": "managed", "channel": "c", "version": "1.0.0", "mirror": "m", "command": "c.exe",
          "env": {"A": "1"}, "description": "d"},
    "u": {"type": "remote", "url": "x"}}})");
  ASSERT_TRUE(add(commands::AddCommand{commands::AddCommand::Local{"t", "/p", std::string("new.exe"), false}}).ok());
  ASSERT_TRUE(add(local("U", "/q")).ok());
  // Messages use the name as typed, so the second line says 'U' although the stored key remains
  // "u". Neither add sets the flag and the default t still exists, so no default line appears.
  EXPECT_EQ(printed_.out, "Updated existing toolchain 't'\nUpdated existing toolchain 'U'\n");
  EXPECT_EQ(config_bytes(),
            "{\n  \"default_toolchain\": \"t\",\n  \"toolchains\": {\n"
            "    \"t\": {\n      \"type\": \"local\",\n      \"path\": \"/p\",\n      \"command\": \"new.exe\",\n"
            "      \"env\": {\n        \"A\": \"1\"\n      },\n      \"description\": \"d\"\n    },\n"
            "    \"u\": {\n      \"type\": \"local\",\n      \"path\": \"/q\"\n    }\n  }\n}");
}

TEST_F(ToolchainCommands, AddingRefusalsLeaveTheFileAndPrintNothing) {
  // The default is an entry that exists but leads nowhere, unlike a default with no entry at all.
  // It is therefore not replaced by a newly added toolchain.
  const std::string initial =
      R"({"default_toolchain": "broken", "toolchains": {"stable": {"type": "local", "path": "/s"},
      "broken": {"type": "alias", "target": "gone"}}})";
  // The first two commands are wrong in themselves: a missing target and an alias to itself. The
  // third is valid, but the default is checked as well, and following broken to gone fails, so the
  // whole add is refused.
  const struct {
    commands::AddCommand command;
    const char* error;
  } cases[] = {
      {alias("dev", "missing"), "Missing toolchain 'missing'"},
      {alias("x", "x"), "Alias cycle detected at 'x'"},
      {managed("fine", "1.0.0"), "Missing toolchain 'gone'"},
  };
  for (const auto& c : cases) {
    write_config(initial);
    printed_ = {};
    EXPECT_EQ(message_of(add(c.command)), c.error);
    // Comparing bytes rather than parsed content also catches a file that was rewritten in another
    // format with the same meaning.
    EXPECT_EQ(config_bytes(), initial);
    EXPECT_EQ(printed_.out + printed_.err, "");
  }
}

TEST_F(ToolchainCommands, AddingPassesOnLoadAndSaveFailures) {
  write_config("{not json");
  const Status invalid = add(managed("a", "1.0.0"));
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().message(), "Failed to parse config JSON: " + paths_.config_path);
  EXPECT_EQ(config_bytes(), "{not json");

  // Clears the malformed file so that the next add gets past loading and reaches the save.
  std::filesystem::remove(paths_.config_path);
  // The lambda limits the fault object to this one add, so the checks that follow run after it is
  // gone.
  const Status unsaved = [&] {
    const platform::AtomicWriteFault fault(platform::AtomicWriteStep::Flush);
    return add(managed("a", "1.0.0"));
  }();
  EXPECT_FALSE(unsaved.ok());
  // An add writes its lines only after a successful save, so a failed save leaves both streams
  // empty.
  EXPECT_EQ(printed_.out + printed_.err, "");
  // The lock file stays; the failed save left nothing else.
  EXPECT_EQ(listing(root_.path()), "toolchains.json.lock\n");
}

// --- default -----------------------------------------------------------------

TEST_F(ToolchainCommands, SettingTheDefaultStoresTheNameAsTyped) {
  // The entry dangling exists but its target does not, which separates a name that is unknown from
  // one that is known but cannot be resolved.
  const std::string initial =
      R"({"default_toolchain": "a", "toolchains": {"a": {"type": "local", "path": "/a"},
      "Stable": {"type": "local", "path": "/s"}, "dangling": {"type": "alias", "target": "none"}}})";
  write_config(initial);
  ASSERT_TRUE(default_toolchain(std::string("STABLE"), paths_, recorder()).ok());
  EXPECT_EQ(config().default_toolchain.str(), "STABLE");
  EXPECT_EQ(printed_.out + printed_.err, "");

  write_config(initial);
  // An unknown name and an unresolvable alias give different messages, and the second names the
  // missing target none, not the alias that was asked for. Neither touches the file.
  EXPECT_EQ(message_of(default_toolchain(std::string("nope"), paths_, recorder())),
            "Missing configuration for the toolchain 'nope'");
  EXPECT_EQ(message_of(default_toolchain(std::string("dangling"), paths_, recorder())), "Missing toolchain 'none'");
  EXPECT_EQ(config_bytes(), initial);

  std::filesystem::remove(paths_.config_path);
  // Without a configuration file this fails as not found, whereas an add creates the file.
  const Status missing = default_toolchain(std::string("a"), paths_, recorder());
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is_not_found());
}

TEST_F(ToolchainCommands, ShowingTheDefaultDescribesItsOwnEntry) {
  const std::string local_dir = root_.str("mine");
  // A managed toolchain is looked up under toolchains and its version, here toolchains/1.2.3 in
  // the root. Showing a default resolves it fully, so the program files must exist for these cases
  // to succeed.
  make_program(platform::path_join(platform::path_join(root_.str(), "toolchains"), "1.2.3"));
  make_program(local_dir, "tools/q");
  // The heading uses the default's spelling, "Mine", not the key "mine". An alias shows its own
  // target and command instead of the target's version, and the command appears as written, with
  // bin/../bin left as it is.
  const struct {
    const char* default_name;
    const char* expected;
  } cases[] = {
      {"stable", "stable (managed)\n  version: 1.2.3\n"},
      {"Mine", "Mine (local)\n  path:    LOCAL\n  command: tools/q\n"},
      {"dev", "dev (alias)\n  target:  stable\n  command: bin/../bin/quillet-alias\n"},
  };
  // The alias's command is resolved inside the directory of its target, so its program has to lie
  // in stable's 1.2.3 directory.
  make_program(platform::path_join(platform::path_join(root_.str(), "toolchains"), "1.2.3"), "bin/quillet-alias");
  for (const auto& c : cases) {
    write_config(std::string("{\"default_toolchain\": \"") + c.default_name +
                 "\", \"toolchains\": {\"stable\": {\"type\": \"managed\", \"channel\": \"s\", \"version\": "
                 "\"1.2.3\"}, \"mine\": {\"type\": \"local\", \"path\": " +
                 quoted(local_dir) +
                 ", \"command\": \"tools/q\"}, \"dev\": {\"type\": \"alias\", \"target\": \"stable\", "
                 "\"command\": \"bin/../bin/quillet-alias\"}}}");
    printed_ = {};
    ASSERT_EQ(message_of(default_toolchain(std::nullopt, paths_, recorder())), "<success>") << c.default_name;
    std::string expected = c.expected;
    // The temporary directory is known only at run time, so the table holds the five-letter word
    // LOCAL in its place. Cases without the word are left alone.
    if (const size_t at = expected.find("LOCAL"); at != std::string::npos) expected.replace(at, 5, local_dir);
    EXPECT_EQ(printed_.out, expected);
  }
}

TEST_F(ToolchainCommands, ShowingTheDefaultFailsWhereResolutionFails) {
  write_config(R"({"default_toolchain": "", "toolchains": {}})");
  EXPECT_EQ(message_of(default_toolchain(std::nullopt, paths_, recorder())), "Missing toolchain ''");
  // This default is a valid entry, but nothing was created for version 9.9.9, so it fails on the
  // missing program, a later step than the lookup that fails above.
  write_config(R"({"default_toolchain": "s", "toolchains": {"s": {"type": "managed", "channel": "c",
    "version": "9.9.9"}}})");
  const Status missing_program = default_toolchain(std::nullopt, paths_, recorder());
  ASSERT_FALSE(missing_program.ok());
  // rfind with position 0 tests for a prefix. The rest of the message holds a path that depends on
  // the temporary root.
  EXPECT_EQ(missing_program.error().message().rfind("Quillet CLI not found for toolchain 's'.\nExpected path '", 0),
            0u);
  EXPECT_EQ(printed_.out, "");
}

// --- remove ------------------------------------------------------------------

TEST_F(ToolchainCommands, RemovingRefusesTheDefaultAndAliasTargetsBeforeLookingUp) {
  // No entry is called base, yet two aliases point at it, one of them as "BASE". Removing it must
  // be refused and not reported as not found, which proves the alias check comes before the
  // lookup. The alias mid points at latest, so it must not be listed: only direct references
  // count.
  const std::string initial =
      R"({"default_toolchain": "Stable", "toolchains": {"Stable": {"type": "local", "path": "/s"},
      "latest": {"type": "alias", "target": "BASE"}, "mid": {"type": "alias", "target": "latest"},
      "lts": {"type": "alias", "target": "base"}}})";
  const struct {
    const char* name;
    const char* error;
  } cases[] = {
      {"stable", "Cannot remove the default toolchain 'stable'. Set another default first."},
      {"base", "Cannot remove toolchain 'base' because it is referenced by alias(es): latest, lts"},
  };
  for (const auto& c : cases) {
    write_config(initial);
    EXPECT_EQ(message_of(remove_toolchain(c.name, paths_, recorder())), c.error);
    EXPECT_EQ(config_bytes(), initial);
  }
  EXPECT_EQ(printed_.out + printed_.err, "");
}

TEST_F(ToolchainCommands, RemovingAMissingNameOnlyNotesIt) {
  const std::string initial = R"({"default_toolchain": "a", "toolchains": {"a": {"type": "local", "path": "/a"}}})";
  write_config(initial);
  // Removing an absent name succeeds. The note goes to the error stream, so standard output stays
  // empty.
  ASSERT_TRUE(remove_toolchain("x", paths_, recorder()).ok());
  EXPECT_EQ(printed_.err, "Toolchain 'x' not found\n");
  EXPECT_EQ(printed_.out, "");
  EXPECT_EQ(config_bytes(), initial);
}

TEST_F(ToolchainCommands, RemovingKeepsTheOrderAndTheDirectory) {
  write_config(R"({"default_toolchain": "a", "toolchains": {"a": {"type": "local", "path": "/a"},
    "B": {"type": "managed", "channel": "c", "version": "1.0.0"}, "c": {"type": "local", "path": "/c"}}})");
  // This is where the managed version 1.0.0 would live. Removing the entry changes only the
  // configuration, so the directory must still be there afterwards.
  const std::filesystem::path dir = root_.path() / "toolchains" / "1.0.0";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(remove_toolchain("b", paths_, recorder()).ok());
  EXPECT_EQ(printed_.out, "Removed toolchain 'b'\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir));
}

TEST_F(ToolchainCommands, RemovingPrintsBeforeASaveThatFails) {
  write_config(R"({"default_toolchain": "a", "toolchains": {"a": {"type": "local", "path": "/a"},
    "b": {"type": "local", "path": "/b"}}})");
  // The fault covers only the removal, so names() below reads the file after the fault object is
  // gone.
  const Status removed = [&] {
    const platform::AtomicWriteFault fault(platform::AtomicWriteStep::Rename);
    return remove_toolchain("b", paths_, recorder());
  }();
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().message().rfind("failed to persist temporary file: ", 0), 0u);
  // Here the line comes before the save, the reverse of an add. The output therefore already says
  // b was removed although the file still holds both entries.
  EXPECT_EQ(printed_.out, "Removed toolchain 'b'\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
}

// --- list --------------------------------------------------------------------

TEST_F(ToolchainCommands, ListingPadsNamesAndMarksTheActiveOne) {
  // The default differs from its key only in case and must still be marked. In this raw string a
  // double backslash is a JSON escape for one, so the value is tools\x.exe, the same as in the
  // expected output.
  write_config(R"({"default_toolchain": "STABLE", "toolchains": {
    "stable": {"type": "managed", "channel": "c", "version": "2026.1.0", "command": "tools\\x.exe"},
    "lts": {"type": "alias", "target": "stable"},
    "odd": {"type": "remote"},
    "twelve-chars": {"type": "local", "path": "C:\\q"},
    "thirteen-char": {"type": "local", "path": "/q"},
    "élan": {"type": "local", "path": "/e"}}})");
  ASSERT_TRUE(list_toolchains(paths_, recorder()).ok());
  // Each kind shows its own value: a version, an arrow with the target, a path, or a placeholder
  // for an unknown type. The name column is twelve wide, so lts gets nine spaces and stable six.
  EXPECT_EQ(printed_.out,
            "stable      2026.1.0 [command: tools\\x.exe] (active)\n"
            "lts         ->stable\n"
            "odd         <unknown type>\n"
            "twelve-chars C:\\q\n"
            "thirteen-char /q\n"
            "élan        /e\n");
  EXPECT_EQ(printed_.err, "");

  // An empty configuration lists nothing and succeeds, while showing the default of the same
  // configuration is an error.
  write_config(R"({"default_toolchain": "", "toolchains": {}})");
  printed_ = {};
  ASSERT_TRUE(list_toolchains(paths_, recorder()).ok());
  EXPECT_EQ(printed_.out, "");
}

// Under an override the entry it chooses is the active one and the default says so;
// a choice that names nothing marks only the default.
TEST(ToolchainListing, MarksWhatAnOverrideChoosesBesideTheDefault) {
  Result<config::ToolchainConfig> config = config::parse_config(R"({"default_toolchain": "a", "toolchains": {
    "a": {"type": "local", "path": "/a"}, "b": {"type": "local", "path": "/b"}}})");
  ASSERT_TRUE(config.ok());
  // Marks passed by hand exercise the formatting without a file or a real override. With
  // overridden set and active left empty, a is labelled as the default but not as active.
  ListingMarks marks;
  marks.overridden = true;
  EXPECT_EQ(toolchain_listing(*config, marks), "a           /a (default)\nb           /b\n");
  // The choice is matched ignoring case, so "B" marks the entry b.
  marks.active = config::ToolchainName("B");
  EXPECT_EQ(toolchain_listing(*config, marks), "a           /a (default)\nb           /b (active)\n");
  // When the override picks the default itself, both labels appear on one line, active first.
  marks.active = config::ToolchainName("a");
  EXPECT_EQ(toolchain_listing(*config, marks), "a           /a (active) (default)\nb           /b\n");
}

// Names pad to twelve characters counted as Unicode scalar values (é is two bytes),
// and a name of twelve or more is still followed by one space.
TEST(ToolchainListing, AlwaysSeparatesTheNameFromItsValue) {
  struct Case {
    const char* name;
    const char* line;
  };
  // The accented names show why bytes must not be counted: café is four characters in five bytes
  // and needs eight spaces, where a byte count would give seven. société-long is exactly twelve
  // characters in fourteen bytes. With eleven characters the single space is padding; from twelve
  // on it is an added separator.
  const Case cases[] = {
      {"eleven-char", "eleven-char /p\n"},
      {"twelve-chars", "twelve-chars /p\n"},
      {"thirteen-char", "thirteen-char /p\n"},
      {"café", "café        /p\n"},
      {"société-long", "société-long /p\n"},
      {"société-longer", "société-longer /p\n"},
  };
  for (const Case& c : cases) {
    config::Local local;
    local.path = "/p";
    // A new config for each case keeps the listing to one line. It has no default and no marks are
    // passed, so the line ends right after the path.
    config::ToolchainConfig config;
    config.toolchains.insert_or_replace(config::ToolchainName(c.name), config::Toolchain{local, {}, {}, {}});
    EXPECT_EQ(toolchain_listing(config), c.line) << c.name;
  }
}

// --- which -------------------------------------------------------------------

TEST_F(ToolchainCommands, WhichPrintsTheProgramOfTheNamedOrDefaultToolchain) {
  const std::string a = platform::path_join(root_.str(), "a");
  const std::string b = platform::path_join(root_.str(), "b");
  make_program(a);
  make_program(b);
  // The raw strings are closed and reopened around each quoted path, because the temporary
  // directories have to be escaped as JSON.
  write_config(R"({"default_toolchain": "a", "toolchains": {"a": {"type": "local", "path": )" + quoted(a) +
               R"(}, "b": {"type": "local", "path": )" + quoted(b) + "}}}");
  ASSERT_TRUE(which(std::nullopt, paths_, recorder()).ok());
  ASSERT_TRUE(which("b", paths_, recorder()).ok());
  // Both calls share one record, so the default's program comes first and that of b second, each
  // on its own line.
  EXPECT_EQ(printed_.out, platform::path_join(a, platform::kToolchainProgram) + "\n" +
                              platform::path_join(b, platform::kToolchainProgram) + "\n");
  EXPECT_EQ(printed_.err, "");
}

// --- output that cannot be written ---------------------------------------------

TEST_F(ToolchainCommands, AResultThatCannotBeWrittenFailsTheCommand) {
  const std::string dir = platform::path_join(root_.str(), "a");
  // The default needs a real program, or default and which would fail while resolving and never
  // reach the write being tested.
  make_program(dir);
  const std::string initial = R"({"default_toolchain": "a", "toolchains": {"a": {"type": "local", "path": )" +
                              quoted(dir) + R"(}, "b": {"type": "local", "path": "/b"}}})";
  const struct {
    const char* command;
    // Each command is wrapped so that it runs inside the loop, after the file has been reset. Run
    // while the table is built, they would all act before any configuration was written.
    std::function<Status()> run;
    bool file_changes;  // the change is saved before its line is written
  } cases[] = {
      {"list", [&] { return list_toolchains(paths_, refusing_output()); }, false},
      {"default", [&] { return default_toolchain(std::nullopt, paths_, refusing_output()); }, false},
      {"add", [&] { return add_toolchain(local("c", "/c"), paths_, refusing_output()); }, true},
      {"remove", [&] { return remove_toolchain("b", paths_, refusing_output()); }, false},
      {"remove missing", [&] { return remove_toolchain("x", paths_, refusing_output()); }, false},
      {"which", [&] { return which(std::nullopt, paths_, refusing_output()); }, false},
  };
  for (const auto& c : cases) {
    write_config(initial);
    EXPECT_EQ(message_of(c.run()), "Failed to write to standard output: No space left on device") << c.command;
    // Only the add leaves a changed file, since it saves first. The removal of b writes its line
    // first, so the failed write stops it before the save and b stays in the file.
    EXPECT_EQ(config_bytes() != initial, c.file_changes) << c.command;
  }
}

}  // namespace
}  // namespace quillet::commands
