#include "platform/launch.h"

#include <unistd.h>

#include "platform/environment_block.h"
#include "platform/os_error.h"

extern char** environ;

namespace quillet::platform {

Error run_program_and_exit(const std::string& program, const std::vector<std::string>& args, const StringMap& env) {
  // The environment is built here rather than with setenv, which looks through the
  // whole environment for each name it sets.
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  std::vector<std::string> additions;
  additions.reserve(env.size());
  for (const auto& [name, value] : env) additions.push_back(name + "=" + value);
  set_environment_entries(entries, std::move(additions), [](std::string_view name) { return std::string(name); });
  std::vector<char*> envp;
  envp.reserve(entries.size() + 1);
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execve(program.c_str(), argv.data(), envp.data());
  return last_os_error();
}

}  // namespace quillet::platform
