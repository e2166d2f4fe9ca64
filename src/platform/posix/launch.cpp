#include "platform/launch.h"

#include <unistd.h>

#include <string_view>
#include <unordered_map>

#include "platform/environment_block.h"
#include "platform/os_error.h"

extern char** environ;

namespace quillet::platform {

Error run_program_and_exit(const std::string& program, const std::vector<std::string>& args, const StringMap& env) {
  // The child's environment points into this one, copying none of it: copied and
  // indexed, the inherited entries took half of what a forward executes. The index
  // holds the toolchain's names instead (often one or two, sometimes tens of
  // thousands), so each inherited entry costs one look-up. As setenv would, the
  // first entry of a name takes the toolchain's value in its place, and names that
  // are not there yet follow in the toolchain's order.
  std::vector<std::string> additions;
  additions.reserve(env.size());
  std::unordered_map<std::string_view, size_t> index;
  index.reserve(env.size());
  for (const auto& [name, value] : env) {
    additions.push_back(name + "=" + value);
    index.emplace(name, additions.size() - 1);
  }
  std::vector<bool> placed(additions.size(), false);
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const auto found = index.find(environment_entry_name(std::string_view(*entry)));
    if (found == index.end() || placed[found->second]) {
      envp.push_back(*entry);
    } else {
      envp.push_back(additions[found->second].data());
      placed[found->second] = true;
    }
  }
  for (size_t i = 0; i < additions.size(); ++i) {
    if (!placed[i]) envp.push_back(additions[i].data());
  }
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
