// The process entry: hands the command line to the main routine at once.
#include "cli/entry.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  return quillet::cli::run(quillet::platform::process_arguments(argc, argv));
}
