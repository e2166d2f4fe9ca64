#include "commands/delphi.h"

#include "commands/requested.h"
#include "delphi/ide_environment.h"
#include "platform/process.h"

namespace quillet::commands {

Result<delphi::LoaderPaths> loader_paths(const Installation& paths, const Output& output) {
  Result<toolchain::ResolvedToolchain> resolved = resolve_requested_toolchain(std::nullopt, paths, output);
  if (!resolved) return std::move(resolved).error();
  return delphi::loader_paths_in(resolved->dir, resolved->env);
}

Status delphi_enable(const Installation& paths, const platform::Registry& registry, const Output& output) {
  Result<delphi::LoaderPaths> loaders = loader_paths(paths, output);
  if (!loaders) return std::move(loaders).error();
  return delphi::enable_experts(registry, *loaders);
}

Status delphi_disable(const platform::Registry& registry) { return delphi::disable_experts(registry); }

Status delphi_list(const Installation& paths, const platform::Registry& registry, const Output& output) {
  Result<delphi::LoaderPaths> loaders = loader_paths(paths, output);
  if (!loaders) return std::move(loaders).error();
  return delphi::list_experts(registry, *loaders, output);
}

Status delphi_resolve(const Installation& paths, const platform::Registry& registry, const std::string& version,
                      const std::string& arch, const std::optional<std::string>& reg_key, const Output& output) {
  Result<toolchain::ResolvedToolchain> resolved = resolve_requested_toolchain(std::nullopt, paths, output);
  if (!resolved) return std::move(resolved).error();
  Result<std::string> executable = platform::executable_path();
  const std::optional<std::string> shim_path =
      executable ? std::optional<std::string>(std::move(*executable)) : std::nullopt;
  Result<StringMap> variables = delphi::resolve_ide_environment(registry, *resolved, version, arch, reg_key, shim_path);
  if (!variables) return std::move(variables).error();
  return output(platform::StdStream::Out, delphi::format_variables(*variables));
}

}  // namespace quillet::commands
