#include "platform/atomic_write_fault.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quillet::platform {
namespace {

using detail::atomic_write_fails;

// A test that stops half-way (a failed ASSERT returns, a throw unwinds) must not
// leave its fault behind for the tests after it.
TEST(AtomicWriteFault, LastsExactlyAsLongAsItsGuard) {
  EXPECT_FALSE(atomic_write_fails(AtomicWriteStep::Rename));
  {
    const AtomicWriteFault outer(AtomicWriteStep::Rename);
    EXPECT_TRUE(atomic_write_fails(AtomicWriteStep::Rename));
    EXPECT_FALSE(atomic_write_fails(AtomicWriteStep::Write));
    {
      const AtomicWriteFault inner(AtomicWriteStep::Write);
      EXPECT_TRUE(atomic_write_fails(AtomicWriteStep::Write));
      EXPECT_FALSE(atomic_write_fails(AtomicWriteStep::Rename));
    }
    EXPECT_TRUE(atomic_write_fails(AtomicWriteStep::Rename));
  }
  EXPECT_FALSE(atomic_write_fails(AtomicWriteStep::Rename));

  try {
    const AtomicWriteFault fault(AtomicWriteStep::Flush);
    throw std::runtime_error("left early");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(atomic_write_fails(AtomicWriteStep::Flush));
}

int stalls = 0;

TEST(AtomicWriteStall, StopsAtItsStepOnlyWhileItsGuardLives) {
  stalls = 0;
  {
    const AtomicWriteStall stall(AtomicWriteStep::Flush, [] { ++stalls; });
    EXPECT_FALSE(atomic_write_fails(AtomicWriteStep::Write));
    EXPECT_EQ(stalls, 0);
    EXPECT_FALSE(atomic_write_fails(AtomicWriteStep::Flush));
    EXPECT_EQ(stalls, 1);
    {
      const AtomicWriteFault fault(AtomicWriteStep::Flush);
      EXPECT_TRUE(atomic_write_fails(AtomicWriteStep::Flush));
    }
    EXPECT_EQ(stalls, 2);
  }
  EXPECT_FALSE(atomic_write_fails(AtomicWriteStep::Flush));
  EXPECT_EQ(stalls, 2);
}

}  // namespace
}  // namespace quillet::platform
