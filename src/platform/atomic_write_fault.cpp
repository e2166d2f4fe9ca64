#include "platform/atomic_write_fault.h"

namespace quillet::platform {

namespace {

std::optional<AtomicWriteStep> injected_fault;

}  // namespace

AtomicWriteFault::AtomicWriteFault(AtomicWriteStep step) : previous_(injected_fault) { injected_fault = step; }

AtomicWriteFault::~AtomicWriteFault() { injected_fault = previous_; }

namespace detail {

bool atomic_write_fails(AtomicWriteStep step) { return injected_fault == step; }

}  // namespace detail

}  // namespace quillet::platform
