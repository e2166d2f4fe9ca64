// Where the configuration's lock lies, who can open it, and when a change goes on
// without it: only in a directory that refuses a new file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "commands/add.h"
#include "commands/config_lock.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "posix/frozen_path.h"
#include "silent_output.h"
#include "store_test_support.h"

namespace quillet::commands {
namespace {

namespace fs = std::filesystem;
using test_support::FrozenPath;
using test_support::listing;
using test_support::TempDir;

constexpr uid_t kNobody = 65534;

commands::AddCommand add_local(std::string name) {
  return commands::AddCommand{commands::AddCommand::Local{std::move(name), "/p", std::nullopt, false}};
}

// Runs the scope's file accesses as the user nobody (effective IDs only), as a
// second user of the installation would. Tests run as root in CI.
class ActingAsNobody {
 public:
  ActingAsNobody() : acting_(geteuid() == 0 && setegid(kNobody) == 0 && seteuid(kNobody) == 0) {}
  ~ActingAsNobody() {
    if (acting_) {
      EXPECT_EQ(seteuid(0), 0);
      EXPECT_EQ(setegid(0), 0);
    }
  }
  ActingAsNobody(const ActingAsNobody&) = delete;
  ActingAsNobody& operator=(const ActingAsNobody&) = delete;
  bool acting() const { return acting_; }

 private:
  bool acting_;
};

#define SKIP_UNLESS_ROOT()                                                                              \
  do {                                                                                                  \
    if (geteuid() != 0) {                                                                               \
      if (::quillet::test_support::running_in_ci()) FAIL() << "acting as another user needs root (CI=true)"; \
      GTEST_SKIP() << "acting as another user needs root";                                              \
    }                                                                                                   \
  } while (false)

// A root that another user can reach and change, with its configuration.
struct SharedRoot {
  SharedRoot() : paths(commands::installation_at(dir.str())) {
    test_support::write_bytes(paths.config_path, R"({"default_toolchain": "", "toolchains": {}})");
    EXPECT_EQ(chmod(dir.str().c_str(), 0777), 0);
    EXPECT_EQ(chmod(paths.config_path.c_str(), 0666), 0);
  }
  TempDir dir;
  commands::Installation paths;
};

TEST(ConfigLockRefusals, TheCodesOfADirectoryThatRefusesNewFiles) {
  const struct {
    int code;
    bool refusal;
  } cases[] = {{EACCES, true}, {EPERM, true}, {EROFS, true},  {ENOENT, false},
               {EISDIR, false}, {ENOSPC, false}, {EMFILE, false}, {EIO, false}};
  for (const auto& c : cases) EXPECT_EQ(platform::is_refusal_code(c.code), c.refusal) << c.code;
}

TEST(ConfigLockRefusals, AReadOnlyRootIsChangedWithoutALockAndTheSaveFailsAsItWould) {
  TempDir root;
  const commands::Installation paths = commands::installation_at(root.str());
  FrozenPath frozen(root.str());
  SKIP_UNLESS_FROZEN(frozen, "cannot make the directory refuse changes here");

  Result<platform::FileLock> lock = platform::lock_file(paths.config_path + ".lock", paths.config_path, [] {});
  ASSERT_TRUE(lock.ok()) << lock.error().one_line();
  EXPECT_FALSE(lock->held());

  const Status added = add_toolchain(add_local("a"), paths, test_support::silent_output());
  ASSERT_FALSE(added.ok());
  ASSERT_EQ(added.error().messages().size(), 1u) << added.error().one_line();
  EXPECT_NE(added.error().message().find(" at path \"" + root.str() + "/.tmp"), std::string::npos)
      << added.error().message();
  EXPECT_EQ(listing(root.path()), "");
}

// The name of the user that runs the tests, who makes the files in their place.
std::string current_user() {
  const passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : "uid " + std::to_string(geteuid());
}

std::string remove_help(const std::string& what, const std::string& owner, const std::string& command) {
  return what + " stands where the lock file should be, and it belongs to " + owner +
         "\nremove it while no quillet command runs (`" + command + "`; its owner or root can), and the next change "
         "makes the lock file anew";
}

std::string rights_help(const std::string& owner, const std::string& lock) {
  return "the lock file's access rules do not let you open it, and it belongs to " + owner +
         "\nquillet needs only to read it: its owner or root can let you read it with `chmod a+r \"" + lock +
         "\"`, or make it yours with `sudo chown $USER \"" + lock + "\"`";
}

// In a directory that takes new files, a lock that cannot be had is no reason to
// change the file without it: two such changes at once would lose one. The help
// says whose file is in the way and how to put it right.
TEST(ConfigLockRefusals, ALockFileThatCannotBeOpenedStopsTheChangeWithItsCause) {
  const std::string no_file = "something that is no regular file (a named pipe, a device)";
  const struct {
    const char* what;
    std::function<void(const std::string& lock)> make;
    bool as_nobody;
    std::string cause;
    std::function<std::string(const std::string& lock)> help;
  } cases[] = {
      {"a directory in its place", [](const std::string& lock) { fs::create_directories(lock); }, false,
       platform::os_error(EISDIR).message(),
       [](const std::string& lock) { return remove_help("a directory", current_user(), "rm -r \"" + lock + "\""); }},
      {"a FIFO in its place", [](const std::string& lock) { ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0); }, false,
       platform::not_a_regular_file_error().message(),
       [&](const std::string& lock) { return remove_help(no_file, current_user(), "rm \"" + lock + "\""); }},
      {"another user's lock that only they may open",
       [](const std::string& lock) {
         test_support::write_bytes(lock, "");
         ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
       },
       true, platform::os_error(EACCES).message(), [](const std::string& lock) { return rights_help("root", lock); }},
      {"the lock of a user id that names no user",
       [](const std::string& lock) {
         test_support::write_bytes(lock, "");
         ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
         ASSERT_EQ(chown(lock.c_str(), 54321, 54321), 0);
       },
       true, platform::os_error(EACCES).message(),
       [](const std::string& lock) { return rights_help("uid 54321", lock); }},
      // Opened read-only, as another user's lock is, a FIFO would wait for a writer
      // that never comes; opened for writing as well, it would not.
      {"another user's FIFO in its place", [](const std::string& lock) { ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0); },
       true, platform::not_a_regular_file_error().message(),
       [&](const std::string& lock) { return remove_help(no_file, "root", "rm \"" + lock + "\""); }},
  };
  // The cases that act as another user come last: without root they are skipped.
  for (const auto& c : cases) {
    if (c.as_nobody) SKIP_UNLESS_ROOT();
    SharedRoot root;
    const std::string lock = root.paths.config_path + ".lock";
    c.make(lock);
    const std::string before = test_support::read_bytes(root.paths.config_path);

    Status added = Error("not run");
    if (c.as_nobody) {
      const ActingAsNobody nobody;
      ASSERT_TRUE(nobody.acting()) << c.what;
      added = add_toolchain(add_local("a"), root.paths, test_support::silent_output());
    } else {
      added = add_toolchain(add_local("a"), root.paths, test_support::silent_output());
    }
    ASSERT_FALSE(added.ok()) << c.what;
    EXPECT_EQ(added.error().messages(), (std::vector<std::string>{"Failed to lock config file: " + lock, c.cause}))
        << c.what;
    EXPECT_EQ(added.error().help(), c.help(lock)) << c.what;
    EXPECT_EQ(test_support::read_bytes(root.paths.config_path), before) << c.what;
    EXPECT_EQ(listing(root.dir.path()), "toolchains.json\ntoolchains.json.lock\n") << c.what;
  }
}

TEST(ConfigLockRefusals, ALockFileThatAUserMayOnlyReadIsTakenReadOnly) {
  SKIP_UNLESS_ROOT();
  SharedRoot root;
  const std::string lock = root.paths.config_path + ".lock";
  test_support::write_bytes(lock, "");
  ASSERT_EQ(chmod(lock.c_str(), 0644), 0);

  const ActingAsNobody nobody;
  ASSERT_TRUE(nobody.acting());
  Result<platform::FileLock> held = lock_configuration(root.paths, test_support::silent_output());
  ASSERT_TRUE(held.ok()) << held.error().one_line();
  EXPECT_TRUE(held->held());
}

// A first change by root (`sudo`, under umask 077) makes the lock file; its owner
// must still be able to open it afterwards.
TEST(ConfigLockRefusals, ANewLockFileTakesTheOwnerGroupAndModeOfTheConfiguration) {
  SKIP_UNLESS_ROOT();
  SharedRoot root;
  ASSERT_EQ(chown(root.paths.config_path.c_str(), kNobody, 65533), 0);
  ASSERT_EQ(chmod(root.paths.config_path.c_str(), 0660), 0);
  const mode_t previous = umask(077);
  Result<platform::FileLock> held = lock_configuration(root.paths, test_support::silent_output());
  umask(previous);
  ASSERT_TRUE(held.ok() && held->held());

  struct stat info {};
  ASSERT_EQ(stat((root.paths.config_path + ".lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_gid, 65533u);
  EXPECT_EQ(info.st_mode & 07777, 0660u);
}

// Installations whose toolchains.json lead to one file change that one file, so
// they must take one lock: the one beside it.
TEST(ConfigLockRefusals, TheLockLiesBesideTheFileThatTheLinksLeadTo) {
  TempDir dir;
  fs::create_directories(dir.path() / "a");
  fs::create_directories(dir.path() / "b");
  fs::create_directories(dir.path() / "shared");
  fs::create_symlink("../shared/real.json", dir.path() / "a" / "toolchains.json");
  fs::create_symlink("../a/toolchains.json", dir.path() / "b" / "toolchains.json");
  const commands::Installation a = commands::installation_at(dir.str("a"));
  const commands::Installation b = commands::installation_at(dir.str("b"));

  for (const commands::Installation* paths : {&a, &b}) {
    Result<platform::FileLock> held = lock_configuration(*paths, test_support::silent_output());
    ASSERT_TRUE(held.ok() && held->held()) << paths->root_dir;
    // Another process opening the shared lock file finds it taken.
    const int other = open(dir.str("shared/real.json.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << paths->root_dir;
    close(other);
  }
  EXPECT_EQ(listing(dir.path() / "shared"), "real.json.lock\n");
  EXPECT_EQ(listing(dir.path() / "a"), "toolchains.json\n");
  EXPECT_EQ(listing(dir.path() / "b"), "toolchains.json\n");
}

// A link of a leftover's name is no file a save made; and where toolchains.json leads
// to another directory, that directory may hold the saves of other files, which
// this lock does not keep out.
TEST(ConfigLockRefusals, LeftoversGoOnlyFromTheRootAndNoLinkOfTheirNameGoes) {
  TempDir dir;
  fs::create_directories(dir.path() / "root");
  fs::create_directories(dir.path() / "shared");
  test_support::write_bytes(dir.path() / "target", "kept");
  fs::create_symlink("../target", dir.path() / "root" / ".tmpLinkAB");
  test_support::write_bytes(dir.path() / "root" / ".tmpAbC123", "{");
  const Output quiet = [](platform::StdStream, std::string_view) { return Status::success(); };
  const commands::Installation root = commands::installation_at(dir.str("root"));
  test_support::write_bytes(root.config_path, R"({"default_toolchain": "", "toolchains": {}})");
  ASSERT_TRUE(add_toolchain(add_local("a"), root, quiet).ok());
  EXPECT_EQ(listing(dir.path() / "root"), ".tmpLinkAB\ntoolchains.json\ntoolchains.json.lock\n");
  EXPECT_EQ(test_support::read_bytes(dir.path() / "target"), "kept");

  fs::create_directories(dir.path() / "linked");
  fs::create_symlink("../shared/real.json", dir.path() / "linked" / "toolchains.json");
  test_support::write_bytes(dir.path() / "shared" / "real.json", R"({"default_toolchain": "", "toolchains": {}})");
  test_support::write_bytes(dir.path() / "shared" / ".tmpAbC123", "another file's save");
  const commands::Installation linked = commands::installation_at(dir.str("linked"));
  ASSERT_TRUE(add_toolchain(add_local("a"), linked, quiet).ok());
  EXPECT_EQ(test_support::read_bytes(dir.path() / "shared" / ".tmpAbC123"), "another file's save");
}

}  // namespace
}  // namespace quillet::commands
