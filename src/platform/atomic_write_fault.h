// Test seams of replace_file_atomically: while a guard lives, one step of every
// replacement fails as if the system had refused it, so that tests can see each
// failure leave the old file whole, or stops there, so that a test can kill it
// there. Only tests create guards.
#pragma once

#include <optional>

namespace quillet::platform {

// The steps of replace_file_atomically.
enum class AtomicWriteStep { Create, Write, Flush, SetAttributes, Rename };

// Makes `step` fail from construction until destruction, however the scope is left;
// the fault before it, if any, comes back then. Steps that have no counterpart on a
// platform (SetAttributes on POSIX) never fail there.
class AtomicWriteFault {
 public:
  explicit AtomicWriteFault(AtomicWriteStep step);
  ~AtomicWriteFault();
  AtomicWriteFault(const AtomicWriteFault&) = delete;
  AtomicWriteFault& operator=(const AtomicWriteFault&) = delete;

 private:
  std::optional<AtomicWriteStep> previous_;
};

// Calls `at_step` whenever a replacement reaches `step`, just before it, from
// construction until destruction: a test stops a save there (its hook never returns)
// and kills it, a kill that surely lands in the middle of a save.
class AtomicWriteStall {
 public:
  AtomicWriteStall(AtomicWriteStep step, void (*at_step)());
  ~AtomicWriteStall();
  AtomicWriteStall(const AtomicWriteStall&) = delete;
  AtomicWriteStall& operator=(const AtomicWriteStall&) = delete;
};

namespace detail {

// Whether a guard makes `step` fail now; first calls the stall's hook at its step.
bool atomic_write_fails(AtomicWriteStep step);

}  // namespace detail

}  // namespace quillet::platform
