#include "commands/delphi.h"

#include <optional>
#include <string>
#include <vector>

#include "commands/requested.h"
#include "delphi/ide_environment.h"
#include "platform/process.h"

namespace quillet::commands {

namespace {

// The state's name in a document, and the registered path or the error when it has one.
void write_state(config::JsonWriter& json, const delphi::ExpertStatus::State& state) {
  using delphi::ExpertStatus;
  std::optional<std::string> registered;
  std::optional<std::string> error;
  json.key("state");
  if (std::holds_alternative<ExpertStatus::Enabled>(state)) {
    json.string("enabled");
  } else if (std::holds_alternative<ExpertStatus::Disabled>(state)) {
    json.string("disabled");
  } else if (const auto* stale = std::get_if<ExpertStatus::Stale>(&state)) {
    json.string("stale");
    registered = stale->registered;
  } else {
    json.string("error");
    error = std::get<ExpertStatus::Error>(state).message;
  }
  string_or_null(json, "registered", registered);
  string_or_null(json, "error", error);
}

void write_environment(config::JsonWriter& json, const delphi::DelphiEnvironment& environment,
                       const delphi::LoaderPaths& loaders) {
  const delphi::DelphiVersion& version = environment.version.info();
  json.begin_object();
  json.key("product");
  json.string(version.product_name);
  json.key("bds_version");
  json.string(version.version_key);
  json.key("arch");
  json.string(delphi::ide_arch_text(environment.arch));
  string_or_null(json, "reg_key", environment.reg_key);
  write_state(json, environment.status.state);
  json.key("loader");
  json.string(delphi::loader_for(loaders, environment.arch));
  json.end_object();
}

}  // namespace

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

Status delphi_list(const Installation& paths, const platform::Registry& registry, const Output& output,
                   OutputFormat format) {
  Result<delphi::LoaderPaths> loaders = loader_paths(paths, output);
  if (!loaders) return std::move(loaders).error();
  if (format == OutputFormat::text) return delphi::list_experts(registry, *loaders, output);

  // The document is written whole at the end, so the states are gathered first.
  std::vector<delphi::DelphiEnvironment> found;
  Status listed = delphi::for_each_expert_state(registry, *loaders, [&](const delphi::DelphiEnvironment& environment) {
    found.push_back(environment);
    return Status::success();
  });
  if (!listed) return listed;
  return write_json_document(output, [&](config::JsonWriter& json) {
    json.key("environments");
    json.begin_array();
    for (const delphi::DelphiEnvironment& environment : found) write_environment(json, environment, *loaders);
    json.end_array();
  });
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
