// Makes a path refuse changes, also for root (tests may run as root, where
// permission bits stop nothing): the immutable attribute for root, read-only
// permissions otherwise. Undone when it goes out of scope.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quillet::testing {

class FrozenPath {
 public:
  explicit FrozenPath(std::string path) : path_(std::move(path)) {
    if (geteuid() == 0) {
      frozen_ = run("chattr +i '" + path_ + "'");
      immutable_ = frozen_;
    } else {
      struct stat info;
      if (stat(path_.c_str(), &info) == 0) {
        mode_ = info.st_mode & 07777;
        frozen_ = chmod(path_.c_str(), mode_ & ~0222u) == 0;
      }
    }
  }
  ~FrozenPath() {
    if (immutable_) run("chattr -i '" + path_ + "'");
    else if (frozen_) chmod(path_.c_str(), mode_);
  }
  FrozenPath(const FrozenPath&) = delete;
  FrozenPath& operator=(const FrozenPath&) = delete;

  // False when the file system offers no way to freeze it (a test then skips).
  bool frozen() const { return frozen_; }

 private:
  static bool run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

  std::string path_;
  mode_t mode_ = 0;
  bool frozen_ = false;
  bool immutable_ = false;
};

}  // namespace quillet::testing
