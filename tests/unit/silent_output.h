// An output seam for commands that must print nothing: any line fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "output/output.h"

namespace quillet::test_support {

inline Output silent_output() {
  return [](platform::StdStream, std::string_view text) {
    ADD_FAILURE() << "unexpected output: " << text;
    return Status::success();
  };
}

}  // namespace quillet::test_support
