// Skips that must not hide a failure: under CI (CI=true) they fail instead, so that a
// machine that cannot show something does not cost CI the test without a word.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace quillet::test_support {

// Whether this is a CI run (CI=true).
inline bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace quillet::test_support

// Skips the rest of a test, or fails it under CI.
#define SKIP_UNLESS_IN_CI(reason)                                                   \
  do {                                                                              \
    if (::quillet::test_support::running_in_ci()) FAIL() << (reason) << " (CI=true)"; \
    GTEST_SKIP() << (reason);                                                       \
  } while (false)
