#include "install/archive_fetch.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/sha256.h"
#include "silent_output.h"
#include "store_test_support.h"

namespace quillet::install {
namespace {

using test_support::TempDir;

// A full disk is named only where the system's code says so; every other failure
// to write gets what to check. The code is the innermost cause's, under any context.
TEST(WriteFailureHelp, SaysTheDiskIsFullOnlyWhenTheSystemDoes) {
  const bool windows = platform::kPathStyle == platform::PathStyle::windows;
  struct Case {
    int code;
    bool full;
  };
  // ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL; ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE
  // (which Wine gives for EFBIG), ERROR_DISK_QUOTA_EXCEEDED.
  const std::vector<Case> cases = windows ? std::vector<Case>{{39, true}, {112, true}, {5, false}, {31, false}, {1295, false}}
                                          : std::vector<Case>{{ENOSPC, true}, {EFBIG, false}, {EACCES, false}, {EIO, false}};
  const std::string full = "the disk that holds D is full: free space on it, then run the command again";
  const std::string other = "check that you may write in D and that its disk works, then run the command again";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Error error = platform::os_error(c.code).context("Failed to write file: D/x");
    EXPECT_EQ(write_failure_help(error, "D"), c.full ? full : other);
  }
  EXPECT_EQ(write_failure_help(Error("not the system's"), "D"), other);
}

// The local copy that cannot be made gets the disk's help; the source that cannot
// be read, the index's.
TEST(FetchArchive, TellsALocalWriteFromASourceThatFails) {
  TempDir dir;
  test_support::write_bytes(dir.path() / "a.zip", "the archive");
  platform::Sha256 hash;
  hash.update("the archive");
  Result<platform::Sha256Digest> digest = hash.finish();
  ASSERT_TRUE(digest.ok());
  const auto archive_at = [&](const std::string& path) {
    return install::Archive{{install::Location::Kind::file, "file:///unused", path}, *digest, 11, "unused"};
  };
  Progress progress(ProgressStyle::Quiet, test_support::silent_output());

  const std::string missing_folder = dir.str("no-such-folder");
  Status fetched = fetch_archive(archive_at(dir.str("a.zip")), platform::path_join(missing_folder, "a.zip"), {},
                                 progress, "nothing was installed");
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error().help(), "nothing was installed: check that you may write in " + missing_folder +
                                        " and that its disk works, then run the command again");

  fetched = fetch_archive(archive_at(dir.str("gone.zip")), dir.str("copy.zip"), {}, progress, "nothing was installed");
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error().help(),
            "nothing was installed: the index names this archive beside it, and it must be readable there");

  fetched = fetch_archive(archive_at(dir.str("a.zip")), dir.str("copy.zip"), {}, progress, "nothing was installed");
  EXPECT_TRUE(fetched.ok()) << fetched.error().one_line();
  EXPECT_EQ(test_support::read_bytes(dir.path() / "copy.zip"), "the archive");
}

}  // namespace
}  // namespace quillet::install
