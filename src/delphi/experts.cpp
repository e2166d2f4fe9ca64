#include "delphi/experts.h"

#include <vector>

#include "delphi/extensions.h"
#include "platform/files.h"
#include "platform/path.h"
#include "support/text.h"

namespace quillet::delphi {

using platform::RegistryAccess;

const std::string& loader_for(const LoaderPaths& loaders, IdeArch arch) {
  return arch == IdeArch::X86 ? loaders.x86 : loaders.x64;
}

namespace {

constexpr std::string_view kExpertValueName = "Quillet";
constexpr std::string_view kLoaderFileName = "QuilletLoader.dll";

Result<InstallationKey> open_environment_key(const platform::Registry& registry,
                                             const DelphiEnvironment& environment) {
  return open_installation_key(registry, installation_key_path(environment.version, environment.reg_key));
}

// Applies `change` to every environment and gathers the failures into one error.
Status change_every_environment(const platform::Registry& registry, std::string_view verb,
                                const std::function<Status(const DelphiEnvironment&)>& change) {
  std::vector<std::string> failures;
  for (const DelphiEnvironment& environment : discover_environments(registry)) {
    std::optional<std::string> message;
    if (const auto* error = std::get_if<ExpertStatus::Error>(&environment.status.state)) {
      message = error->message;
    } else if (Status status = change(environment); !status) {
      message = status.error().one_line();
    }
    if (message) failures.push_back(describe_environment(environment) + ": " + *message);
  }
  if (failures.empty()) return Status::success();

  std::string text = "Failed to " + std::string(verb) + " Quillet for " + std::to_string(failures.size()) +
                     " Delphi environment(s):";
  for (const std::string& failure : failures) text += "\n  " + failure;
  return Error(std::move(text));
}

// A path's text as compared when either file is missing: "/" as "\", no trailing
// separators (letter case is ignored by the comparison).
std::string normalised_path_text(std::string_view path) {
  std::string text(path);
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return text;
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = start;
    while (end < path.size() && !platform::is_path_separator(path[end])) ++end;
    if (end > start) components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

ExpertStatus registration_status(const platform::Registry& registry, const DelphiEnvironment& environment,
                                 const LoaderPaths& loaders) {
  auto key = open_environment_key(registry, environment);
  if (!key) return ExpertStatus{ExpertStatus::Error{key.error().one_line()}};
  auto experts = (*key)->open_subkey(experts_key_name(environment.arch), RegistryAccess::Read);
  Result<std::string> registered =
      experts ? read_string_value(**experts, kExpertValueName) : Result<std::string>(std::move(experts).error());
  if (!registered) {
    if (registered.error().is_not_found()) return ExpertStatus{ExpertStatus::Disabled{}};
    return ExpertStatus{ExpertStatus::Error{registered.error().one_line()}};
  }
  const Result<platform::FileInfo> info = platform::file_info(*registered);
  if (same_loader_path(*registered, loader_for(loaders, environment.arch)) && info && info->is_regular) {
    return ExpertStatus{ExpertStatus::Enabled{}};
  }
  return ExpertStatus{ExpertStatus::Stale{std::move(*registered)}};
}

}  // namespace

LoaderPaths loader_paths_in(std::string_view toolchain_dir, const StringMap& env) {
  return LoaderPaths{extension_file_path(toolchain_dir, env, IdeArch::X86, kLoaderFileName),
                     extension_file_path(toolchain_dir, env, IdeArch::X64, kLoaderFileName)};
}

bool same_loader_path(std::string_view registered, std::string_view expected) {
  Result<std::string> registered_file = platform::canonical_path(registered);
  Result<std::string> expected_file = platform::canonical_path(expected);
  if (registered_file && expected_file) return path_components(*registered_file) == path_components(*expected_file);
  const std::string a = normalised_path_text(registered);
  const std::string b = normalised_path_text(expected);
  return a.size() == b.size() && equals_ignoring_ascii_case(a, b);
}

std::string expert_line(const DelphiEnvironment& environment) {
  std::string line(environment.version.info().product_name);
  if (line.size() < 12) line.append(12 - line.size(), ' ');
  line += ' ';
  line += ide_arch_text(environment.arch);
  line += "  ";
  const ExpertStatus::State& state = environment.status.state;
  if (std::holds_alternative<ExpertStatus::Enabled>(state)) {
    line += "Enabled";
  } else if (std::holds_alternative<ExpertStatus::Disabled>(state)) {
    line += "Disabled";
  } else if (const auto* stale = std::get_if<ExpertStatus::Stale>(&state)) {
    line += "Stale (" + stale->registered + ")";
  } else {
    line += "Error (" + std::get<ExpertStatus::Error>(state).message + ")";
  }
  if (environment.reg_key) line += " (-r" + *environment.reg_key + ")";
  line += '\n';
  return line;
}

Status enable_experts(const platform::Registry& registry, const LoaderPaths& loaders) {
  std::vector<std::string> missing_keys;
  Status enabled = change_every_environment(registry, "enable", [&](const DelphiEnvironment& environment) -> Status {
    auto installation = open_environment_key(registry, environment);
    if (!installation) return std::move(installation).error();
    // The IDE creates its "Experts" keys; a missing one is reported, not made.
    const std::string_view experts_name = experts_key_name(environment.arch);
    auto experts = installation->key->open_subkey(experts_name, RegistryAccess::AllAccess);
    if (!experts) {
      if (experts.error().is_not_found()) {
        missing_keys.push_back("the key " + installation->location + "\\" + std::string(experts_name) +
                               " does not exist yet: " + describe_environment(environment) +
                               " makes it when it first runs");
      }
      return std::move(experts).error();
    }
    return (*experts)->set_string_value(kExpertValueName, loader_for(loaders, environment.arch));
  });
  if (enabled || missing_keys.empty()) return enabled;
  // An IDE that was installed but never started has no settings yet: the one thing to
  // do is to start it, since making its keys here would be guessing at its layout.
  std::string help;
  for (const std::string& line : missing_keys) help += line + "\n";
  help += missing_keys.size() == 1 ? "start that IDE once so that it makes its settings, then run "
                                     "`quillet delphi enable` again"
                                   : "start each of those IDEs once so that it makes its settings, then run "
                                     "`quillet delphi enable` again";
  return std::move(enabled).error().with_help(std::move(help));
}

Status disable_experts(const platform::Registry& registry) {
  return change_every_environment(registry, "disable", [&](const DelphiEnvironment& environment) -> Status {
    auto installation = open_environment_key(registry, environment);
    if (!installation) return std::move(installation).error();
    auto experts = (*installation)->open_subkey(experts_key_name(environment.arch), RegistryAccess::AllAccess);
    Status deleted = experts ? (*experts)->delete_value(kExpertValueName) : Status(std::move(experts).error());
    // Without the key or the value there is nothing to remove.
    if (!deleted && deleted.error().is_not_found()) return Status::success();
    return deleted;
  });
}

Status for_each_expert_state(const platform::Registry& registry, const LoaderPaths& loaders,
                             const std::function<Status(const DelphiEnvironment&)>& each) {
  for (DelphiEnvironment& environment : discover_environments(registry)) {
    if (!std::holds_alternative<ExpertStatus::Error>(environment.status.state)) {
      environment.status = registration_status(registry, environment, loaders);
    }
    if (Status handled = each(environment); !handled) return handled;
  }
  return Status::success();
}

Status list_experts(const platform::Registry& registry, const LoaderPaths& loaders, const Output& output) {
  return for_each_expert_state(registry, loaders, [&](const DelphiEnvironment& environment) {
    return output(platform::StdStream::Out, expert_line(environment));
  });
}

}  // namespace quillet::delphi
