#include "platform/posix/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <utility>

namespace quillet::platform {
namespace {

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

int open_null() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesExactlyWhatItOwns) {
  int first = -1;
  {
    UniqueFd owner(open_null());
    first = owner.get();
    ASSERT_TRUE(owner.valid());

    // A move hands the descriptor over; the moved-from owner closes nothing.
    UniqueFd taken(std::move(owner));
    EXPECT_FALSE(owner.valid());
    EXPECT_EQ(taken.get(), first);

    // Assigning over an owner closes what it held before.
    UniqueFd second(open_null());
    const int second_fd = second.get();
    second = std::move(taken);
    EXPECT_FALSE(is_open(second_fd));
    EXPECT_TRUE(is_open(first));

    // Released descriptors are the caller's.
    const int released = second.release();
    EXPECT_EQ(released, first);
    EXPECT_FALSE(second.valid());
    second.reset(released);
  }
  EXPECT_FALSE(is_open(first));

  // An empty owner, and one given a failed open's -1, close nothing.
  UniqueFd empty;
  UniqueFd failed(-1);
  EXPECT_FALSE(empty.valid());
  EXPECT_FALSE(failed.valid());
}

}  // namespace
}  // namespace quillet::platform
