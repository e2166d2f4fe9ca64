#include "toolchain/forward.h"

#include "platform/launch.h"
#include "toolchain/requested.h"

namespace quillet::toolchain {

Status check_env_entries(const StringMap& env) {
  for (const auto& [name, value] : env) {
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos) {
      return Error("Cannot set the environment variable '" + name +
                   "': a name must not be empty or hold '=' or a NUL character");
    }
    if (value.find('\0') != std::string::npos) {
      return Error("Cannot set the environment variable '" + name + "': its value holds a NUL character");
    }
  }
  return Status::success();
}

Status forward(const cli::ForwardRequest& request, const cli::ShimPaths& paths) {
  Result<ResolvedToolchain> resolved = resolve_requested_toolchain(request.toolchain_name, paths);
  if (!resolved) return std::move(resolved).error();
  if (Status checked = check_env_entries(resolved->env); !checked) return checked;
  return platform::run_program_and_exit(resolved->cli_path, request.args, resolved->env);
}

}  // namespace quillet::toolchain
