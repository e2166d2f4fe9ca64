// The process entry: hands the command line to the main routine at once.
#include "app/entry.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  return quillet::app::run(quillet::platform::process_arguments(argc, argv));
}
