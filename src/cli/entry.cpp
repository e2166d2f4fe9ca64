#include "cli/entry.h"

#include <new>
#include <stdexcept>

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
  // Memory runs out only on hostile input (such as a huge value under an unknown
  // key); what was built is freed on the way here, so the report can still be made.
  try {
    Result<std::string> executable = platform::executable_path();
    if (!executable) return report(executable.error());
    Result<ShimPaths> paths = shim_paths_from_executable(*executable);
    if (!paths) return report(paths.error());

    Status status = dispatch(classify_invocation(std::move(words)), *paths);
    return status ? 0 : report(status.error());
  } catch (const std::bad_alloc&) {
    return report(Error("Out of memory"));
  } catch (const std::length_error&) {
    return report(Error("Out of memory"));
  }
}

}  // namespace quillet::cli
