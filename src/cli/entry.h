// The program's main routine: find the installation, classify the command line, call
// its handler, and turn a failure into the error report and exit code 1.
#pragma once

#include <string>
#include <vector>

#include "cli/classify.h"
#include "cli/shim_paths.h"
#include "support/result.h"

namespace quillet::cli {

// `words` is the whole command line, the program name first. Returns the exit code.
int run(std::vector<std::string> words);

// Calls the one handler of an invocation. The forwarding launch does not return
// when the child ran; everything else returns success or an error.
Status dispatch(Invocation invocation, const ShimPaths& paths);

}  // namespace quillet::cli
