// toolchain gc: what it keeps, and its work on real directories.
#include "commands/gc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "commands/list.h"
#include "toolchain/versions_in_use.h"
#include "install/incoming.h"
#include "platform/path.h"

#include "ci_skip.h"
#include "gc_preview.h"
#include "store_test_support.h"

namespace quillet::commands {
namespace {

using test_support::listing;
using test_support::TempDir;
using test_support::write_bytes;

class Gc : public ::testing::Test {
 protected:
  Gc() : paths_(commands::installation_at(root_.str())), toolchains_(root_.path() / "toolchains") {}

  void make_dirs(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      std::filesystem::create_directories(toolchains_ / name / "bin");
      write_bytes(toolchains_ / name / "bin" / "program", "x");
    }
  }

  TempDir root_;
  commands::Installation paths_;
  std::filesystem::path toolchains_;
};

// A path in JSON, where a Windows path's backslashes would be escapes.
std::string json_path(const std::filesystem::path& path) { return path.generic_string(); }

TEST_F(Gc, DeletesOnlyValidVersionDirectoriesThatNoConfiguredToolchainUses) {
  write_bytes(paths_.config_path, R"({"default_toolchain": "a", "toolchains": {
    "a": {"type": "managed", "channel": "s", "version": "2.0.0"},
    "b": {"type": "managed", "channel": "s", "version": "1.0.0+build"},
    "c": {"type": "local", "path": ")" + json_path(toolchains_ / "3.0.0") + R"("},
    "d": {"type": "alias", "target": "f"},
    "e": {"type": "remote", "version": "5.0.0", "path": ")" + json_path(toolchains_ / "5.0.0") + R"("},
    "f": {"type": "alias", "target": "g"},
    "g": {"type": "local", "path": ")" + json_path(toolchains_ / "6.0.0" / "bin" / "..") + R"("}}})");
  make_dirs({"1.0.0", "2.0.0", "2.1.0-beta.1", "3.0.0", "5.0.0", "6.0.0", "v1.0.0", "1.0", "01.0.0", "latest"});
  write_bytes(toolchains_ / "4.0.0", "a regular file");
  std::filesystem::create_directories(toolchains_ / "pending_delete" / "0.9.0" / "bin");
  write_bytes(toolchains_ / "pending_delete" / "0.9.0" / "bin" / "program", "leftover");

  ASSERT_TRUE(test_support::collect_garbage_as_previewed(paths_).ok());
  EXPECT_EQ(listing(toolchains_), "01.0.0\n1.0\n2.0.0\n3.0.0\n4.0.0\n6.0.0\nlatest\nv1.0.0\n");
}

config::ToolchainKind managed(std::string version) {
  config::Managed kind;
  kind.version = std::move(version);
  return kind;
}
config::ToolchainKind local(std::string path) {
  config::Local kind;
  kind.path = std::move(path);
  return kind;
}
config::ToolchainKind alias(std::string target) {
  config::Alias kind;
  kind.target = std::move(target);
  return kind;
}
config::Toolchain toolchain(config::ToolchainKind kind) {
  config::Toolchain entry;
  entry.kind = std::move(kind);
  return entry;
}

// Paths compare by component, lexically and as the file system compares names; a
// relative path is taken from the current directory, as resolution takes it.
TEST(GcReferencedVersions, TakesManagedVersionsAndTheDirectoriesLocalPathsLieIn) {
  const bool names_fold_case = platform::file_name_key("A") == "a";
  struct Case {
    config::ToolchainKind kind;
    std::vector<std::string> referenced;
  };
  const Case cases[] = {
      {managed("2.0.0"), {"2.0.0"}},
      {managed("1.0.0-RC.1"), {platform::file_name_key("1.0.0-RC.1")}},
      {local("/q/toolchains/3.0.0"), {"3.0.0"}},
      {local("/q//toolchains/3.1.0/"), {"3.1.0"}},
      {local("/q/toolchains/3.2.0/bin/.."), {"3.2.0"}},
      {local("/q/toolchains/3.3.0/sub/dir"), {"3.3.0"}},
      {local("/q/x/../toolchains/3.4.0"), {"3.4.0"}},
      {local("/Q/Toolchains/3.5.0"), names_fold_case ? std::vector<std::string>{"3.5.0"} : std::vector<std::string>{}},
      {local("/q/toolchains"), {}},
      {local("/q/toolchains-old/3.6.0"), {}},
      {local("/q/other/toolchains/3.7.0"), {}},
      {local("/q/toolchains/../3.8.0"), {}},
      {local(""), {}},
      {alias("x"), {}},
      {config::Unknown{}, {}},
  };
  for (const Case& c : cases) {
    config::ToolchainConfig config;
    config.toolchains.insert_or_replace("x", toolchain(c.kind));
    const std::unordered_set<std::string> referenced = toolchain::referenced_versions(config, "/q/toolchains");
    EXPECT_EQ(referenced, std::unordered_set<std::string>(c.referenced.begin(), c.referenced.end()))
        << toolchain_listing(config);
  }

  config::ToolchainConfig config;
  config.toolchains.insert_or_replace("rel", toolchain(local("rel/toolchains/4.0.0")));
  EXPECT_EQ(toolchain::referenced_versions(config, "rel/toolchains"), std::unordered_set<std::string>{"4.0.0"});
  const Result<std::string> absolute = platform::absolute_path("rel/toolchains");
  ASSERT_TRUE(absolute.ok());
  EXPECT_EQ(toolchain::referenced_versions(config, *absolute), std::unordered_set<std::string>{"4.0.0"});
}

config::Toolchain named_alias(std::string target, std::optional<std::string> command = std::nullopt) {
  config::Toolchain entry = toolchain(alias(std::move(target)));
  entry.command = std::move(command);
  return entry;
}

// Every alias of a long chain ends where the chain does, whichever is asked first;
// a cycle (also one that only another letter case closes) or a missing target ends
// nowhere, and does not make the chains that merely lead into it loop.
TEST(GcAliasChainEnds, FollowsEachChainOnceToItsEndOrToNothing) {
  constexpr int kLength = 5000;
  config::ToolchainConfig config;
  config.toolchains.insert_or_replace("end", toolchain(managed("1.0.0")));
  for (int i = 0; i < kLength; ++i) {
    config.toolchains.insert_or_replace("link-" + std::to_string(i),
                                        named_alias(i == 0 ? "END" : "link-" + std::to_string(i - 1), "x"));
  }
  config.toolchains.insert_or_replace("self", named_alias("self"));
  config.toolchains.insert_or_replace("ping", named_alias("pong"));
  config.toolchains.insert_or_replace("pong", named_alias("PING"));
  config.toolchains.insert_or_replace("into-cycle", named_alias("ping"));
  config.toolchains.insert_or_replace("dangling", named_alias("nowhere"));
  config.toolchains.insert_or_replace("into-dangling", named_alias("dangling"));

  const config::Toolchain* end = config.toolchains.find("end");
  toolchain::AliasChainEnds ends(config);
  // From the middle first, then from the far end, which passes the middle's answer.
  EXPECT_EQ(ends.end_of(*config.toolchains.find("link-2500")), end);
  EXPECT_EQ(ends.end_of(*config.toolchains.find("link-" + std::to_string(kLength - 1))), end);
  for (int i = 0; i < kLength; ++i) {
    ASSERT_EQ(ends.end_of(*config.toolchains.find("link-" + std::to_string(i))), end) << i;
  }
  EXPECT_EQ(ends.end_of(*end), end);
  for (const char* broken : {"into-cycle", "ping", "pong", "self", "into-dangling", "dangling"}) {
    EXPECT_EQ(ends.end_of(*config.toolchains.find(broken)), nullptr) << broken;
  }
}

// A path with "/" between its names, as JSON takes it on every platform.
std::string json_program_path(std::string_view dir) {
  std::string program(platform::kToolchainProgram);
  std::replace(program.begin(), program.end(), '\\', '/');
  return std::string(dir) + "/" + program;
}

// The working directory for as long as it lives.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::filesystem::path& path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~CurrentDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

// Whatever path names a toolchain's directory or program, what it runs from stays:
// through a link to the root, through a link to `toolchains`, relative to the root
// while gc runs elsewhere, and through a command that reaches into another version; a
// toolchain that does not resolve keeps nothing and stops nothing.
TEST(GcInUse, KeepsWhatToolchainsRunFromThroughLinksRelativePathsAndCommands) {
  TempDir root;
  TempDir elsewhere;
  const commands::Installation paths = commands::installation_at(root.str());
  const std::filesystem::path store = root.path() / "toolchains";
  std::filesystem::create_directories(store);
  std::error_code linked;
  std::filesystem::create_directory_symlink(store, elsewhere.path() / "store", linked);
  if (!linked) std::filesystem::create_directory_symlink(root.path(), elsewhere.path() / "root", linked);
  // Wine 8 implements no CreateSymbolicLinkW; the end-to-end gc table runs these
  // cases there through links that the host makes. Windows makes links, or refuses
  // for want of a privilege, and there a skip fails under CI.
  if (linked == std::errc::function_not_supported) {
    GTEST_SKIP() << "this system implements no symbolic links (Wine 8 has no CreateSymbolicLinkW), so no "
                    "linked path can be made";
  }
  if (linked) SKIP_UNLESS_IN_CI("cannot make a symbolic link here: " + linked.message());

  for (const char* version : {"1.0.0", "2.0.0", "3.0.0", "4.0.0", "5.0.0", "6.0.0", "7.0.0", "8.0.0"}) {
    std::filesystem::create_directories(store / version / "bin");
    write_bytes(json_program_path((store / version).generic_string()), "x");
  }
  std::filesystem::create_directories(store / "9.0.0");
  const std::string linked_root = json_path(elsewhere.path() / "root");
  write_bytes(paths.config_path, R"({"default_toolchain": "", "toolchains": {
    "through-root-link": {"type": "local", "path": ")" + linked_root + R"(/toolchains/2.0.0"},
    "through-store": {"type": "local", "path": ")" + json_path(elsewhere.path() / "store" / "3.0.0") + R"("},
    "relative-to-root": {"type": "local", "path": "toolchains/4.0.0"},
    "into-another": {"type": "managed", "channel": "s", "version": "5.0.0",
                     "command": ")" + json_program_path("../6.0.0") + R"("},
    "alias-into-another": {"type": "alias", "target": "through-store",
                           "command": ")" + json_program_path("../7.0.0") + R"("},
    "alias-without-command": {"type": "alias", "target": "nowhere"},
    "no-program": {"type": "local", "path": ")" + linked_root + R"(/toolchains/9.0.0"},
    "missing-command": {"type": "local", "path": ")" + linked_root + R"(/toolchains/8.0.0", "command": "gone"},
    "cycle": {"type": "alias", "target": "cycle", "command": "x"},
    "dangling": {"type": "alias", "target": "nowhere", "command": "x"},
    "odd": {"type": "remote", "path": ")" + json_path(store / "1.0.0") + R"("}}})");

  {
    const CurrentDirectory away(elsewhere.path());
    ASSERT_TRUE(test_support::collect_garbage_as_previewed(paths).ok());
  }
  EXPECT_EQ(listing(store), "2.0.0\n3.0.0\n4.0.0\n5.0.0\n6.0.0\n7.0.0\n");
}

TEST_F(Gc, WithoutCandidatesOnlyLeftoversGoAndNoHoldingDirectoryIsMade) {
  write_bytes(paths_.config_path, R"({"default_toolchain": "a", "toolchains": {
    "a": {"type": "managed", "channel": "s", "version": "2.0.0"}}})");
  make_dirs({"2.0.0"});
  ASSERT_TRUE(test_support::collect_garbage_as_previewed(paths_).ok());
  EXPECT_EQ(listing(toolchains_), "2.0.0\n");

  std::filesystem::create_directories(toolchains_ / "pending_delete" / "x");
  ASSERT_TRUE(test_support::collect_garbage_as_previewed(paths_).ok());
  EXPECT_EQ(listing(toolchains_), "2.0.0\n");
}

// Between an install's rename of its version into place and the save of its entry,
// no entry names the version; the install's lock on it is what keeps gc away.
TEST_F(Gc, LeavesAVersionThatAnInstallHoldsAndDeletesWhatKilledInstallsLeft) {
  write_bytes(paths_.config_path, R"({"default_toolchain": "a", "toolchains": {
    "a": {"type": "managed", "channel": "s", "version": "2.0.0"}}})");
  make_dirs({"2.0.0", "3.0.0", "4.0.0"});
  const std::filesystem::path incoming = toolchains_ / ".incoming";
  std::filesystem::create_directories(incoming / "6.0.0.unpack" / "bin");
  write_bytes(incoming / "6.0.0.unpack" / "bin" / "program", "half");
  write_bytes(incoming / "7.0.0.zip", "half");
  write_bytes(incoming / "3.0.0.zip", "the running install's");
  Result<platform::FileLock> running =
      install::lock_version(toolchains_.string(), "3.0.0", paths_.config_path, [] {});
  ASSERT_TRUE(running.ok()) << running.error().one_line();

  ASSERT_TRUE(test_support::collect_garbage_as_previewed(paths_).ok());
  EXPECT_EQ(listing(toolchains_), ".incoming\n2.0.0\n3.0.0\n");
  EXPECT_EQ(listing(incoming), "3.0.0.lock\n3.0.0.zip\n4.0.0.lock\n6.0.0.lock\n7.0.0.lock\n");

  // Once the install is over without an entry (it failed), the version goes.
  running = platform::FileLock();
  ASSERT_TRUE(test_support::collect_garbage_as_previewed(paths_).ok());
  EXPECT_EQ(listing(toolchains_), ".incoming\n2.0.0\n");
}

// What stands in the place of .incoming when it is no folder stops gc before it
// changes anything, with the path and what to do.
TEST_F(Gc, AnIncomingThatIsAFileStopsItWithHelpAndDeletesNothing) {
  write_bytes(paths_.config_path, R"({"default_toolchain": "", "toolchains": {}})");
  make_dirs({"1.0.0"});
  write_bytes(toolchains_ / ".incoming", "in the way");
  const Status collected = test_support::collect_garbage_as_previewed(paths_);
  ASSERT_FALSE(collected.ok());
  EXPECT_EQ(collected.error().message(), "Something that is not a folder stands where installs keep what is not in "
                                         "place yet: " + (toolchains_ / ".incoming").string());
  EXPECT_EQ(collected.error().help(), "remove or move it, and the next install makes the folder anew");
  EXPECT_EQ(listing(toolchains_), ".incoming\n1.0.0\n");
}

// A folder in the place of a version's lock file keeps that version (whether an
// install holds it cannot be told) and is reported once the rest is done.
TEST_F(Gc, AFolderInPlaceOfALockFileKeepsItsVersionAndIsReported) {
  write_bytes(paths_.config_path, R"({"default_toolchain": "", "toolchains": {}})");
  make_dirs({"1.0.0", "2.0.0"});
  const std::filesystem::path lock = toolchains_ / ".incoming" / "1.0.0.lock";
  std::filesystem::create_directories(lock);
  const Status collected = test_support::collect_garbage_as_previewed(paths_);
  ASSERT_FALSE(collected.ok());
  EXPECT_EQ(collected.error().message(), "Failed to lock the install of 1.0.0: " + lock.string());
  EXPECT_EQ(collected.error().help(), "a folder stands where the lock file of the install of 1.0.0 should be: remove "
                                      "or move it while no install of 1.0.0 runs, and the next install makes the "
                                      "file anew");
  EXPECT_EQ(listing(toolchains_), ".incoming\n1.0.0\n");
}

// A link in the place of `toolchains` or of .incoming could lead deletions to a
// folder of the user's: gc refuses, says so, and deletes nothing there.
TEST_F(Gc, ALinkedToolchainsOrIncomingStopsItAndDeletesNothingItLeadsTo) {
  write_bytes(paths_.config_path, R"({"default_toolchain": "", "toolchains": {}})");
  const TempDir user;
  for (const char* name : {"report.docx", "1.0.0.zip"}) write_bytes(user.path() / name, "the user's");
  std::filesystem::create_directories(user.path() / "1.0.0.unpack");
  std::filesystem::create_directories(user.path() / "2.0.0");
  make_dirs({"1.0.0"});
  std::error_code linked;
  std::filesystem::create_directory_symlink(user.path(), toolchains_ / ".incoming", linked);
  if (linked == std::errc::function_not_supported) {
    GTEST_SKIP() << "this system implements no symbolic links (Wine 8 has no CreateSymbolicLinkW); the end-to-end "
                    "deletion tests make them on the host";
  }
  if (linked) SKIP_UNLESS_IN_CI("cannot make a symbolic link here: " + linked.message());
  const std::string user_listing = listing(user.path());

  Status collected = test_support::collect_garbage_as_previewed(paths_);
  ASSERT_FALSE(collected.ok());
  EXPECT_EQ(collected.error().message(), "The folder where installs keep what is not in place yet is a link or "
                                         "junction: " + (toolchains_ / ".incoming").string());
  ASSERT_TRUE(collected.error().help());
  EXPECT_NE(collected.error().help()->find("remove the link (what it leads to stays as it is)"), std::string::npos);
  EXPECT_EQ(listing(toolchains_), ".incoming\n1.0.0\n");

  std::filesystem::remove(toolchains_ / ".incoming");
  std::filesystem::remove_all(toolchains_);
  std::filesystem::create_directory_symlink(user.path(), toolchains_);
  collected = test_support::collect_garbage_as_previewed(paths_);
  ASSERT_FALSE(collected.ok());
  EXPECT_EQ(collected.error().message(), "The installation's toolchains folder is a link or junction: " +
                                             toolchains_.string());
  ASSERT_TRUE(collected.error().help());
  EXPECT_EQ(listing(user.path()), user_listing);
}

TEST_F(Gc, FailsWithThePlatformErrorWhenThereIsNoToolchainsDirectory) {
  write_bytes(paths_.config_path, R"({"default_toolchain": "", "toolchains": {}})");
  const Status collected = test_support::collect_garbage_as_previewed(paths_);
  ASSERT_FALSE(collected.ok());
  EXPECT_EQ(collected.error().messages().size(), 2u);
  EXPECT_EQ(collected.error().message(), "Failed to list toolchains directory: " + (root_.path() / "toolchains").string());
  EXPECT_TRUE(collected.error().is_not_found());
}

TEST_F(Gc, FailsWithTheLoadErrorAndDeletesNothing) {
  make_dirs({"1.0.0"});
  const Status collected = test_support::collect_garbage_as_previewed(paths_);
  ASSERT_FALSE(collected.ok());
  EXPECT_EQ(collected.error().message(), "Failed to read config file: " + paths_.config_path);
  EXPECT_EQ(listing(toolchains_), "1.0.0\n");
}

}  // namespace
}  // namespace quillet::commands
