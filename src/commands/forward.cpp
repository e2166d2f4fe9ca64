#include "commands/forward.h"

#include "platform/launch.h"
#include "platform/process.h"
#include "commands/requested.h"

namespace quillet::commands {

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

Status check_not_this_program(const toolchain::ResolvedToolchain& resolved, const platform::FileIdentity& self) {
  if (resolved.cli_identity != self) return Status::success();
  return Error("Toolchain '" + resolved.name +
               "' would forward to this quillet itself, starting it again without end.\nProgram path '" +
               resolved.cli_path + "'");
}

Status forward(const std::optional<std::string>& toolchain_name, const std::vector<std::string>& args,
               const Installation& paths) {
  Result<toolchain::ResolvedToolchain> resolved = resolve_requested_toolchain(toolchain_name, paths);
  if (!resolved) return std::move(resolved).error();
  if (Status checked = check_env_entries(resolved->env); !checked) return checked;
  Result<platform::FileIdentity> self = platform::executable_identity();
  if (!self) {
    return std::move(self).error().context("Cannot tell whether toolchain '" + resolved->name +
                                           "' runs this quillet itself");
  }
  if (Status checked = check_not_this_program(*resolved, *self); !checked) return checked;
  return platform::run_program_and_exit(resolved->cli_path, args, resolved->env);
}

}  // namespace quillet::commands
