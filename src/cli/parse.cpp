#include "cli/parse.h"

#include "platform/console.h"
#include "platform/process.h"

namespace quillet::cli {

ShimCli parse_command_line(const std::vector<std::string>&) {
  platform::write_stream(platform::StdStream::Err, "error: the program's own commands are not available yet\n");
  platform::exit_process(2);
}

}  // namespace quillet::cli
