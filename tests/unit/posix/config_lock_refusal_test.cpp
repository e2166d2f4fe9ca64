// The lock in a directory that refuses it, and a lock file that cannot be opened.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "commands/add.h"
#include "platform/file_lock.h"
#include "platform/os_error.h"
#include "posix/frozen_path.h"
#include "silent_output.h"
#include "store_test_support.h"

namespace quillet::commands {
namespace {

using test_support::FrozenPath;
using test_support::listing;
using test_support::TempDir;

commands::AddCommand add_local(std::string name) {
  return commands::AddCommand{commands::AddCommand::Local{std::move(name), "/p", std::nullopt, false}};
}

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

TEST(ConfigLockRefusals, ALockFileThatCannotBeOpenedStopsTheChangeWithItsCause) {
  TempDir root;
  const commands::Installation paths = commands::installation_at(root.str());
  std::filesystem::create_directories(paths.config_path + ".lock");

  const Status added = add_toolchain(add_local("a"), paths, test_support::silent_output());
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().messages(),
            (std::vector<std::string>{"Failed to lock config file: " + paths.config_path + ".lock",
                                      platform::os_error(EISDIR).message()}));
  EXPECT_EQ(listing(root.path()), "toolchains.json.lock\n");
}

}  // namespace
}  // namespace quillet::commands
