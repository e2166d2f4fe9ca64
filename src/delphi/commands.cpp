#include "delphi/commands.h"

#include "config/model.h"
#include "delphi/ide_environment.h"
#include "platform/console.h"
#include "platform/process.h"
#include "toolchain/resolve.h"

namespace quillet::delphi {

namespace {

Result<toolchain::ResolvedToolchain> resolve_default_toolchain(const cli::ShimPaths& paths) {
  Result<config::ToolchainConfig> config = config::ToolchainConfig::load(paths.config_path);
  if (!config) return std::move(config).error();
  return toolchain::resolve_toolchain(*config, config->default_toolchain.str(), paths.root_dir);
}

}  // namespace

Result<LoaderPaths> loader_paths(const cli::ShimPaths& paths) {
  Result<toolchain::ResolvedToolchain> resolved = resolve_default_toolchain(paths);
  if (!resolved) return std::move(resolved).error();
  return loader_paths_in(resolved->dir, resolved->env);
}

Status delphi_enable(const cli::ShimPaths& paths, const platform::Registry& registry) {
  Result<LoaderPaths> loaders = loader_paths(paths);
  if (!loaders) return std::move(loaders).error();
  return enable_experts(registry, *loaders);
}

Status delphi_disable(const platform::Registry& registry) { return disable_experts(registry); }

Status delphi_list(const cli::ShimPaths& paths, const platform::Registry& registry) {
  Result<LoaderPaths> loaders = loader_paths(paths);
  if (!loaders) return std::move(loaders).error();
  return list_experts(registry, *loaders,
                      [](std::string_view line) { return platform::write_stream(platform::StdStream::Out, line); });
}

Status delphi_resolve(const cli::ShimPaths& paths, const platform::Registry& registry,
                      const cli::DelphiCommand::Resolve& request) {
  Result<toolchain::ResolvedToolchain> resolved = resolve_default_toolchain(paths);
  if (!resolved) return std::move(resolved).error();
  Result<std::string> executable = platform::executable_path();
  const std::optional<std::string> shim_path =
      executable ? std::optional<std::string>(std::move(*executable)) : std::nullopt;
  Result<StringMap> variables =
      resolve_ide_environment(registry, *resolved, request.version, request.arch, request.reg_key, shim_path);
  if (!variables) return std::move(variables).error();
  return platform::write_stream(platform::StdStream::Out, format_variables(*variables));
}

}  // namespace quillet::delphi
