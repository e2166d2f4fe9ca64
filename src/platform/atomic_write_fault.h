// A test seam of replace_file_atomically: while a guard lives, one step of every
// replacement fails as if the system had refused it, so that tests can see each
// failure leave the old file whole. Only tests create guards.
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

namespace detail {

// Whether a guard makes `step` fail now.
bool atomic_write_fails(AtomicWriteStep step);

}  // namespace detail

}  // namespace quillet::platform
