// The commands that change toolchains.json wait for one another; the readers do not.
#include "commands/config_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "commands/add.h"
#include "commands/default_toolchain.h"
#include "commands/gc.h"
#include "commands/list.h"
#include "commands/remove.h"
#include "store_test_support.h"

namespace quillet::commands {
namespace {

using test_support::read_bytes;
using test_support::TempDir;
using test_support::write_bytes;

constexpr auto kPatience = std::chrono::seconds(20);

const char* const kConfig = R"({"default_toolchain": "a", "toolchains": {
  "a": {"type": "managed", "channel": "s", "version": "1.0.0"},
  "b": {"type": "managed", "channel": "s", "version": "2.0.0"}}})";

// What a command wrote, shared with the thread that runs it.
class SharedOutput {
 public:
  Output seam() {
    return [this](platform::StdStream stream, std::string_view text) {
      std::lock_guard<std::mutex> guard(mutex_);
      (stream == platform::StdStream::Out ? out_ : err_) += text;
      changed_.notify_all();
      return Status::success();
    };
  }
  // Waits until the standard error stream holds `text`.
  bool wait_for_err(const std::string& text) {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, kPatience, [&] { return err_.find(text) != std::string::npos; });
  }
  std::string out() {
    std::lock_guard<std::mutex> guard(mutex_);
    return out_;
  }
  std::string err() {
    std::lock_guard<std::mutex> guard(mutex_);
    return err_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;
  std::string err_;
};

class ConfigLock : public ::testing::Test {
 protected:
  ConfigLock() : paths_(commands::installation_at(root_.str())) {
    write_bytes(paths_.config_path, kConfig);
    std::filesystem::create_directories(root_.path() / "toolchains" / "3.0.0");
  }

  platform::FileLock hold() {
    Result<platform::FileLock> lock = lock_configuration(paths_, [](platform::StdStream, std::string_view text) {
      ADD_FAILURE() << "waited: " << text;
      return Status::success();
    });
    EXPECT_TRUE(lock.ok() && lock->held());
    return lock.ok() ? std::move(lock).value() : platform::FileLock();
  }

  TempDir root_;
  commands::Installation paths_;
};

TEST_F(ConfigLock, EveryChangingCommandWaitsForTheHolderAndSaysSo) {
  using Command = std::function<Status(const commands::Installation&, const Output&)>;
  const struct {
    const char* name;
    Command run;
    const char* out;
  } cases[] = {
      {"add",
       [](const commands::Installation& p, const Output& o) {
         return add_toolchain(commands::AddCommand{commands::AddCommand::Local{"c", "/c", std::nullopt, false}}, p, o);
       },
       "Added new toolchain 'c'\n"},
      {"default", [](const commands::Installation& p, const Output& o) { return default_toolchain("b", p, o); }, ""},
      {"remove", [](const commands::Installation& p, const Output& o) { return remove_toolchain("b", p, o); },
       "Removed toolchain 'b'\n"},
      {"gc", [](const commands::Installation& p, const Output& o) { return collect_garbage(p, o); }, ""},
  };
  const std::string notice = "Waiting for another quillet command to finish changing " + paths_.config_path + "\n";
  for (const auto& c : cases) {
    write_bytes(paths_.config_path, kConfig);
    std::filesystem::create_directories(root_.path() / "toolchains" / "3.0.0");
    platform::FileLock held = hold();
    SharedOutput output;
    Status result = Error("not run");
    std::thread command([&] { result = c.run(paths_, output.seam()); });

    // EXPECT, not ASSERT: the command's thread ends only once `held` lets go.
    EXPECT_TRUE(output.wait_for_err(notice)) << c.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(read_bytes(paths_.config_path), kConfig) << c.name;
    EXPECT_TRUE(std::filesystem::exists(root_.path() / "toolchains" / "3.0.0")) << c.name;
    EXPECT_EQ(output.out(), "") << c.name;

    held = platform::FileLock();
    command.join();
    EXPECT_TRUE(result.ok()) << c.name << ": " << (result.ok() ? "" : result.error().one_line());
    EXPECT_EQ(output.out(), c.out) << c.name;
    EXPECT_EQ(output.err(), notice) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "toolchains" / "3.0.0")) << "gc ran after the wait";
}

TEST_F(ConfigLock, ReadersDoNotWait) {
  platform::FileLock held = hold();
  SharedOutput output;
  ASSERT_TRUE(list_toolchains(paths_, output.seam()).ok());
  EXPECT_EQ(output.err(), "");
  EXPECT_NE(output.out().find("a"), std::string::npos);

  // gc's preview reads as a listing does.
  std::filesystem::create_directories(root_.path() / "toolchains" / "3.0.0");
  SharedOutput preview;
  ASSERT_TRUE(preview_garbage(paths_, preview.seam()).ok());
  EXPECT_EQ(preview.err(), "");
  EXPECT_NE(preview.out().find("Would delete "), std::string::npos) << preview.out();
}

TEST_F(ConfigLock, TheLockFileStaysBesideTheConfiguration) {
  { platform::FileLock held = hold(); }
  ASSERT_TRUE(remove_toolchain("b", paths_, [](platform::StdStream, std::string_view) { return Status::success(); }).ok());
  EXPECT_EQ(test_support::listing(root_.path()), "toolchains\ntoolchains.json\ntoolchains.json.lock\n");
}

// Saves killed halfway leave their temporary files in the root; the next change,
// which holds the lock that every save takes, removes them and nothing else.
TEST_F(ConfigLock, AChangeRemovesWhatKilledSavesLeftAndOnlyThat) {
  const char* const leftovers[] = {".tmpAbC123", ".tmp000000", ".tmpzzzzzz"};
  // Names a save never makes, a leftover's name on a directory, and a file elsewhere.
  const char* const others[] = {".tmpAbC12", ".tmpAbC1234", ".TMPQrs456", "x.tmpAbC123", ".tmpAbC12-", ".tmp",
                                "toolchains/.tmpAbC123"};
  for (const char* name : leftovers) write_bytes(root_.path() / name, "{");
  for (const char* name : others) write_bytes(root_.path() / name, "mine");
  std::filesystem::create_directories(root_.path() / ".tmpFolder");

  ASSERT_TRUE(remove_toolchain("b", paths_, [](platform::StdStream, std::string_view) { return Status::success(); }).ok());
  for (const char* name : leftovers) EXPECT_FALSE(std::filesystem::exists(root_.path() / name)) << name;
  for (const char* name : others) EXPECT_EQ(read_bytes(root_.path() / name), "mine") << name;
  EXPECT_TRUE(std::filesystem::is_directory(root_.path() / ".tmpFolder"));
}

TEST(LockFileHelp, NamesTheOwnerAndEachPlatformsTools) {
  using Kind = LockFileProblem::Kind;
  using platform::RightsTools;
  const std::string win = "C:\\Q\\toolchains.json.lock";
  const std::string posix = "/q/toolchains.json.lock";
  const struct {
    const char* what;
    LockFileProblem problem;
    std::string help;
  } cases[] = {
      {"Windows, refused", {Kind::Refused, win, "PC\\ann", RightsTools::Windows},
       "the lock file's access rules do not let you open it, and it belongs to PC\\ann\n"
       "quillet needs only to read it: its owner or an administrator can let you read it with `icacls \"" + win +
           "\" /grant %USERNAME%:R`, or in its Properties (Security, Edit)"},
      {"Windows, a directory whose owner cannot be read", {Kind::Directory, win, "", RightsTools::Windows},
       "a directory stands where the lock file should be\n"
       "`dir /q \"" + win + "\"` shows whom it belongs to, as do its Properties (Security, Advanced)\n"
       "remove it while no quillet command runs (`rmdir /s /q \"" + win + "\"`; its owner or an administrator "
       "can), and the next change makes the lock file anew"},
      {"Windows, no file", {Kind::NotAFile, win, "PC\\ann", RightsTools::Windows},
       "something that is no regular file (a named pipe, a device) stands where the lock file should be, and it "
       "belongs to PC\\ann\n"
       "remove it while no quillet command runs (`del \"" + win + "\"`; its owner or an administrator can), and "
       "the next change makes the lock file anew"},
      {"POSIX, refused, whose owner cannot be read", {Kind::Refused, posix, "", RightsTools::Posix},
       "the lock file's access rules do not let you open it\n"
       "`ls -ld \"" + posix + "\"` shows whom it belongs to\n"
       "quillet needs only to read it: its owner or root can let you read it with `chmod a+r \"" + posix +
           "\"`, or make it yours with `sudo chown $USER \"" + posix + "\"`"},
  };
  for (const auto& c : cases) EXPECT_EQ(lock_file_help(c.problem), c.help) << c.what;
}

}  // namespace
}  // namespace quillet::commands
