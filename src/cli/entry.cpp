#include "cli/entry.h"

#include "cli/dispatch_table.h"
#include "platform/console.h"
#include "platform/process.h"

namespace quillet::cli {

namespace {

int report(const Error& error) {
  platform::write_stream(platform::StdStream::Err, format_report(error));
  return 1;
}

}  // namespace

Status dispatch(Invocation invocation, const ShimPaths& paths) {
  if (auto* forward = std::get_if<ForwardRequest>(&invocation)) {
    return handle_forward(std::move(*forward), paths);
  }
  return handle_own_command(std::get<ShimCli>(std::move(invocation)), paths);
}

int run(std::vector<std::string> words) {
  Result<std::string> executable = platform::executable_path();
  if (!executable) return report(executable.error());
  Result<ShimPaths> paths = shim_paths_from_executable(*executable);
  if (!paths) return report(paths.error());

  Status status = dispatch(classify_invocation(std::move(words)), *paths);
  return status ? 0 : report(status.error());
}

}  // namespace quillet::cli
