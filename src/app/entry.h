// The program's main routine: find the installation, classify the command line, call
// its handler, and turn a failure into the error report and exit code 1.
#pragma once

#include <string>
#include <vector>

#include "app/classify.h"
#include "commands/installation.h"
#include "output/output.h"
#include "support/result.h"

namespace quillet::app {

// `words` is the whole command line, the program name first. Returns the exit code.
int run(std::vector<std::string> words);

// Calls the one handler of an invocation, which writes to `output`. The forwarding
// launch does not return when the child ran; everything else returns success or an error.
Status dispatch(const Invocation& invocation, const commands::Installation& installation,
                const Output& output);

}  // namespace quillet::app
