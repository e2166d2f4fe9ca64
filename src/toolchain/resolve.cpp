#include "toolchain/resolve.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path.h"
#include "toolchain/program_help.h"

namespace quillet::toolchain {

namespace {

using config::Toolchain;
using config::ToolchainConfig;

Error missing_toolchain(std::string_view name) {
  return Error("Missing toolchain '" + std::string(name) + "'")
      .with_help("`quillet toolchain list` shows the names of the configured toolchains");
}

// Walks the alias chain of `name`, calling `visit` with the name and entry of every
// link on it (the requested one first, the final non-alias one included), and
// returns the last.
template <class Visit>
Result<const Toolchain*> walk_alias_chain(const ToolchainConfig& config, std::string_view name, Visit&& visit) {
  const Toolchain* current = config.toolchains.find(config::ToolchainName(std::string(name)));
  if (current == nullptr) return missing_toolchain(name);
  // Names compare byte for byte here, unlike lookups: "A" -> "a" -> "A" is only a
  // cycle once the same spelling comes round again. Chains are short, so a list
  // serves as the set.
  std::vector<std::string_view> visited;
  std::string_view current_name = name;
  while (true) {
    visit(current_name, *current);
    const auto* alias = std::get_if<config::Alias>(&current->kind);
    if (alias == nullptr) return current;
    if (std::find(visited.begin(), visited.end(), current_name) != visited.end()) {
      return Error("Alias cycle detected at '" + std::string(current_name) + "'");
    }
    visited.push_back(current_name);
    current = config.toolchains.find(config::ToolchainName(alias->target));
    if (current == nullptr) return missing_toolchain(alias->target);
    current_name = alias->target;
  }
}

}  // namespace

Result<const Toolchain*> follow_aliases(const ToolchainConfig& config, std::string_view name) {
  return walk_alias_chain(config, name, [](std::string_view, const Toolchain&) {});
}

std::optional<std::string> toolchain_dir(const config::ToolchainKind& kind, const std::string& root_dir) {
  if (const auto* managed = std::get_if<config::Managed>(&kind)) {
    return platform::path_join(platform::path_join(root_dir, "toolchains"), managed->version);
  }
  if (const auto* local = std::get_if<config::Local>(&kind)) return local->path;
  return std::nullopt;
}

namespace {

Error unknown_kind(std::string_view name) {
  // Mostly a hand edit: a misspelt or capitalised type, or a field left out.
  return Error("Cannot resolve dir for the toolchain " + std::string(name))
      .with_help("in toolchains.json a toolchain's \"type\" is \"managed\", \"local\" or \"alias\", in lower "
                 "case, with that type's fields (\"channel\" and \"version\", \"path\", or \"target\")");
}

}  // namespace

Result<JoinedProgram> joined_program_path(const ToolchainConfig& config, std::string_view name,
                                          const std::string& root_dir) {
  const std::string* command = nullptr;
  std::string_view end_name;
  const auto visit = [&](std::string_view entry_name, const Toolchain& entry) {
    end_name = entry_name;
    if (command == nullptr && entry.command) command = &*entry.command;
  };
  Result<const Toolchain*> end = walk_alias_chain(config, name, visit);
  if (!end) return std::move(end).error();
  std::optional<std::string> dir = toolchain_dir((*end)->kind, root_dir);
  if (!dir) return unknown_kind(name);
  return JoinedProgram{platform::path_join(*dir, command ? *command : platform::kToolchainProgram),
                       std::string(end_name)};
}

namespace {

// find_program, with `explain` called on the error for a program that is not there
// (it gets the error and the joined path) before it is returned.
template <class Explain>
Result<ToolchainProgram> find_program_explained(const std::string& dir, const std::string* command,
                                                std::string_view name, Explain&& explain) {
  const std::string joined = platform::path_join(dir, command ? *command : platform::kToolchainProgram);
  Result<std::string> cli_path = platform::absolute_path(joined);
  if (!cli_path) return std::move(cli_path).error();
  const Result<platform::FileInfo> info = platform::file_info(*cli_path);
  if (!info || info->is_directory) {
    return explain(Error("Quillet CLI not found for toolchain '" + std::string(name) + "'.\nExpected path '" +
                         *cli_path + "'"),
                   joined);
  }
  return ToolchainProgram{std::move(*cli_path), info->identity};
}

// Whether `dir`, taken as resolution takes it, is an existing directory.
bool is_existing_directory(const std::string& dir) {
  const Result<std::string> absolute = platform::absolute_path(dir);
  if (!absolute) return false;
  const Result<platform::FileInfo> info = platform::file_info(*absolute);
  return info && info->is_directory;
}

}  // namespace

Result<ToolchainProgram> find_program(const std::string& dir, const std::string* command, std::string_view name) {
  return find_program_explained(dir, command, name, [](Error error, const std::string&) { return error; });
}

Result<ResolvedToolchain> resolve_toolchain(const ToolchainConfig& config, std::string_view name,
                                            const std::string& root_dir) {
  const Toolchain* requested = nullptr;
  const std::string* command = nullptr;
  StringMap env;
  // The names set by the entries nearer to the requested one, in the form under which
  // the platform tells variables apart: on Windows an alias's Sample_Who is the
  // variable that its target's SAMPLE_WHO would set, so the target's must not reach
  // the launch, which would let the later spelling win. Within one entry the launch
  // decides as it does for any two spellings. Only a chain needs them.
  std::unordered_set<std::string> nearer_names;
  const StringMap* previous_env = nullptr;
  std::string_view end_name;
  Result<const Toolchain*> end = walk_alias_chain(config, name, [&](std::string_view entry_name, const Toolchain& entry) {
    if (requested == nullptr) requested = &entry;
    end_name = entry_name;
    if (command == nullptr && entry.command) command = &*entry.command;
    if (previous_env != nullptr) {
      for (const auto& [key, value] : *previous_env) nearer_names.insert(platform::environment_name_key(key));
    }
    for (const auto& [key, value] : entry.env) {
      if (previous_env == nullptr || !nearer_names.contains(platform::environment_name_key(key))) {
        env.insert_or_replace(key, value);
      }
    }
    previous_env = &entry.env;
  });
  if (!end) return std::move(end).error();

  std::optional<std::string> dir = toolchain_dir((*end)->kind, root_dir);
  if (!dir) return unknown_kind(name);
  Result<ToolchainProgram> program = find_program_explained(
      *dir, command, name, [&](Error error, const std::string& joined) {
        MissingProgram facts;
        facts.name = std::string(end_name);
        facts.managed = std::holds_alternative<config::Managed>((*end)->kind);
        facts.dir = *dir;
        if (command != nullptr) facts.command = *command;
        facts.default_program = std::string(platform::kToolchainProgram);
        facts.dir_is_absolute = platform::path_is_absolute(joined);
        facts.dir_exists = is_existing_directory(*dir);
        facts.command_is_absolute = command != nullptr && platform::path_is_absolute(*command);
        facts.program_is_directory = is_existing_directory(joined);
        facts.quote_is_never_in_paths = platform::kPathsNeverHoldQuotes;
        return std::move(error).with_help(missing_program_help(facts));
      });
  if (!program) return std::move(program).error();

  return ResolvedToolchain{*requested, std::move(*dir), std::move(program->cli_path), program->cli_identity,
                           std::move(env), std::string(name)};
}

}  // namespace quillet::toolchain
