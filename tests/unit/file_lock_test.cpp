// The exclusive lock on a file, between two holders in one process: the system
// tells apart the descriptors (POSIX) and handles (Windows) that hold it, as it
// tells apart processes.
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "store_test_support.h"

namespace quillet::platform {
namespace {

using test_support::listing;
using test_support::TempDir;

constexpr auto kPatience = std::chrono::seconds(20);

void never_waits() { ADD_FAILURE() << "waited for a lock that nobody holds"; }

// The file a lock file guards: its name without ".lock".
std::string guarded(const std::string& lock) { return lock.substr(0, lock.size() - 5); }

FileLock take(const std::string& path) {
  Result<FileLock> lock = lock_file(path, guarded(path), never_waits);
  EXPECT_TRUE(lock.ok()) << (lock.ok() ? "" : lock.error().one_line());
  return lock.ok() ? std::move(lock).value() : FileLock();
}

// Another holder that asks for the lock on its own thread and keeps it until the
// end of the test.
class Contender {
 public:
  explicit Contender(const std::string& path)
      : thread_([this, path] {
          Result<FileLock> lock = lock_file(path, guarded(path), [this] {
            std::lock_guard<std::mutex> guard(mutex_);
            ++waits_;
            changed_.notify_all();
          });
          std::lock_guard<std::mutex> guard(mutex_);
          acquired_ = lock.ok() && lock->held();
          finished_ = true;
          changed_.notify_all();
        }) {}
  ~Contender() { thread_.join(); }

  // Whether it was told to wait (and has not got the lock yet) within the patience.
  bool waiting() {
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait_for(guard, kPatience, [&] { return waits_ > 0 || finished_; });
    return waits_ == 1 && !finished_;
  }
  bool acquired() {
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait_for(guard, kPatience, [&] { return finished_; });
    return acquired_ && waits_ == 1;
  }
  bool finished() {
    std::lock_guard<std::mutex> guard(mutex_);
    return finished_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waits_ = 0;
  bool acquired_ = false;
  bool finished_ = false;
  std::thread thread_;
};

TEST(FileLock, CreatesTheFileAndItsDirectoriesAndKeepsThemAfterRelease) {
  TempDir dir;
  const std::string path = dir.str("a/b/toolchains.json.lock");
  {
    FileLock lock = take(path);
    EXPECT_TRUE(lock.held());
  }
  EXPECT_EQ(listing(dir.path() / "a" / "b"), "toolchains.json.lock\n");
  // Released: the next holder gets it at once.
  EXPECT_TRUE(take(path).held());
}

TEST(FileLock, ASecondHolderIsToldToWaitAndGetsTheLockWhenTheFirstLetsGo) {
  TempDir dir;
  const std::string path = dir.str("toolchains.json.lock");
  FileLock first = take(path);
  ASSERT_TRUE(first.held());
  Contender second(path);
  // EXPECT, not ASSERT: the contender's thread can only end once `first` lets go.
  EXPECT_TRUE(second.waiting());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(second.finished()) << "took a lock that another holder has";
  first = FileLock();
  EXPECT_TRUE(second.acquired());
}

TEST(FileLock, AMovedLockIsHeldOnceAndReleasedByItsLastOwner) {
  TempDir dir;
  const std::string path = dir.str("toolchains.json.lock");
  FileLock moved;
  {
    FileLock original = take(path);
    moved = std::move(original);
    EXPECT_FALSE(original.held());
  }
  ASSERT_TRUE(moved.held());
  Contender other(path);
  EXPECT_TRUE(other.waiting()) << "the moved-from lock released what the new owner holds";
  moved = FileLock();
  EXPECT_TRUE(other.acquired());
}

TEST(FileLock, AFileInPlaceOfItsDirectoryIsAnError) {
  TempDir dir;
  test_support::write_bytes(dir.path() / "file", "x");
  Result<FileLock> lock = lock_file(dir.str("file/toolchains.json.lock"), dir.str("file/toolchains.json"), never_waits);
  ASSERT_FALSE(lock.ok());
  EXPECT_NE(lock.error().message().find(" (os error "), std::string::npos) << lock.error().message();
}

}  // namespace
}  // namespace quillet::platform
