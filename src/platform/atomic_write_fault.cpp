#include "platform/atomic_write_fault.h"

namespace quillet::platform {

namespace {

std::optional<AtomicWriteStep> injected_fault;
AtomicWriteStep stalled_step = AtomicWriteStep::Create;
void (*stall)() = nullptr;

}  // namespace

AtomicWriteFault::AtomicWriteFault(AtomicWriteStep step) : previous_(injected_fault) { injected_fault = step; }

AtomicWriteFault::~AtomicWriteFault() { injected_fault = previous_; }

AtomicWriteStall::AtomicWriteStall(AtomicWriteStep step, void (*at_step)()) {
  stalled_step = step;
  stall = at_step;
}

AtomicWriteStall::~AtomicWriteStall() { stall = nullptr; }

namespace detail {

bool atomic_write_fails(AtomicWriteStep step) {
  if (stall != nullptr && stalled_step == step) stall();
  return injected_fault == step;
}

}  // namespace detail

}  // namespace quillet::platform
