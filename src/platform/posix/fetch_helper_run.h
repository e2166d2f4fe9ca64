// One run of the helper quillet-fetch beside quillet, for the uses that take its
// whole answer at once (the signature check); downloads stream its output instead
// (http_attempt.cpp).
#pragma once

#include <string>
#include <vector>

#include "support/result.h"

namespace quillet::platform {

// quillet-fetch in the folder of this program.
std::string fetch_helper_path();

struct HelperAnswer {
  // What it wrote on standard output, whole.
  std::string out;
  // The message of its last line on standard error when that says "finished".
  std::string message;
};

// Runs quillet-fetch with `args` to its end. An error when it cannot be started,
// writes more than a small answer, takes more than `timeout_ms`, or ends without
// "finished" (the message of its result line, else what it wrote, with a help).
Result<HelperAnswer> run_fetch_helper(const std::vector<std::string>& args, int timeout_ms);

}  // namespace quillet::platform
