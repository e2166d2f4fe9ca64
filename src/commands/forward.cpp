#include "commands/forward.h"

#include <algorithm>
#include <limits>

#include "commands/requested.h"
#include "platform/environment.h"
#include "platform/launch.h"
#include "platform/process.h"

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

uint32_t parse_recursion_count(std::optional<std::string_view> text) {
  if (!text || text->empty()) return 0;
  uint64_t count = 0;
  for (const char digit : *text) {
    if (digit < '0' || digit > '9') return 0;
    count = std::min<uint64_t>(count * 10 + static_cast<uint64_t>(digit - '0'), std::numeric_limits<uint32_t>::max());
  }
  return static_cast<uint32_t>(count);
}

Status check_recursion_count(const toolchain::ResolvedToolchain& resolved, uint32_t count) {
  if (count <= kRecursionLimit) return Status::success();
  // A chain of quillets refuses at the count after the limit and so never passes on
  // more: a larger number was set by something else, and counts no forwards.
  if (count > kRecursionLimit + 1) {
    const std::string refused_at = std::to_string(kRecursionLimit + 1);
    return Error("Toolchain '" + resolved.name + "' is not run: the inherited " + std::string(kRecursionCountVariable) +
                 " is more than " + refused_at + ", which is not a count of forwards, since quillet refuses at " +
                 refused_at + " and never passes on more.\nProgram path '" + resolved.cli_path + "'\n" +
                 "Something other than quillet set it; unset it where quillet is started.");
  }
  return Error("Toolchain '" + resolved.name + "' runs quillet again: quillet has already forwarded to quillet " +
               std::to_string(count) + " times in a row, more than the " + std::to_string(kRecursionLimit) +
               " allowed.\nProgram path '" + resolved.cli_path +
               "'\nThat program, or one it starts, calls quillet (from PATH or by another path) and so " +
               "forwards to itself; make it run the toolchain's own program instead.");
}

void set_recursion_count(StringMap& env, uint32_t count) {
  const std::string key = platform::environment_name_key(kRecursionCountVariable);
  std::vector<std::string> spellings;
  for (const auto& [name, value] : env) {
    // Folding keeps the number of UTF-16 units, and a unit takes one to three bytes
    // of UTF-8: names of other lengths are passed over without folding each one.
    if (name.size() < key.size() || name.size() > 3 * key.size()) continue;
    if (platform::environment_name_key(name) == key) spellings.push_back(name);
  }
  for (const std::string& name : spellings) env.erase(name);
  env.insert_or_replace(std::string(kRecursionCountVariable), std::to_string(count));
}

Status forward(const std::optional<std::string>& toolchain_name, const std::vector<std::string>& args,
               const Installation& paths, const Output& output) {
  Result<toolchain::ResolvedToolchain> resolved =
      resolve_active_toolchain(toolchain_name, NamedBy::plus_argument, paths, output);
  if (!resolved) return std::move(resolved).error();
  if (Status checked = check_env_entries(resolved->env); !checked) return checked;
  Result<platform::FileIdentity> self = platform::executable_identity();
  if (!self) {
    return std::move(self).error().context("Cannot tell whether toolchain '" + resolved->name +
                                           "' runs this quillet itself");
  }
  if (Status checked = check_not_this_program(*resolved, *self); !checked) return checked;
  const uint32_t count = parse_recursion_count(platform::environment_variable(kRecursionCountVariable));
  if (Status checked = check_recursion_count(*resolved, count); !checked) return checked;
  set_recursion_count(resolved->env, count + 1);
  return platform::run_program_and_exit(resolved->cli_path, args, resolved->env);
}

}  // namespace quillet::commands
