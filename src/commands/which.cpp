#include "commands/which.h"

#include "commands/requested.h"

namespace quillet::commands {

Status which(const std::optional<std::string>& name, const Installation& paths, const Output& output) {
  Result<toolchain::ResolvedToolchain> resolved =
      resolve_active_toolchain(name, NamedBy::which_argument, paths, output);
  if (!resolved) return std::move(resolved).error();
  return output(platform::StdStream::Out, resolved->cli_path + "\n");
}

}  // namespace quillet::commands
