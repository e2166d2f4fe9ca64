#include "toolchain/which.h"

#include "platform/console.h"
#include "toolchain/requested.h"

namespace quillet::toolchain {

Status which(const std::optional<std::string>& name, const cli::ShimPaths& paths) {
  Result<ResolvedToolchain> resolved = resolve_requested_toolchain(name, paths);
  if (!resolved) return std::move(resolved).error();
  return platform::write_stream(platform::StdStream::Out, resolved->cli_path + "\n");
}

}  // namespace quillet::toolchain
