// Makes a path refuse changes, also for root (tests may run as root, where
// permission bits stop nothing): the immutable attribute for root, read-only
// permissions otherwise. Undone when it goes out of scope.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "ci_skip.h"

namespace quillet::test_support {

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

  // False when the file system offers no way to freeze it (see SKIP_UNLESS_FROZEN).
  bool frozen() const { return frozen_; }

 private:
  static bool run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

  std::string path_;
  mode_t mode_ = 0;
  bool frozen_ = false;
  bool immutable_ = false;
};

}  // namespace quillet::test_support

// Skips the rest of a test whose path could not be frozen; under CI it fails instead,
// so that a file system without the immutable attribute does not cost CI the test
// without a word.
#define SKIP_UNLESS_FROZEN(frozen_path, reason)             \
  do {                                                      \
    if (!(frozen_path).frozen()) SKIP_UNLESS_IN_CI(reason); \
  } while (false)
