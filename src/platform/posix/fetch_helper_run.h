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

// Runs quillet-fetch with `args` to its end, and gives what it wrote on standard
// output, whole. An error when it cannot be started, writes more than a small
// answer, stays silent for `timeout_ms`, or ends without "finished" (the message of
// its result line, else what it wrote, escaped, with a help).
Result<std::string> run_fetch_helper(const std::vector<std::string>& args, int timeout_ms);

}  // namespace quillet::platform
