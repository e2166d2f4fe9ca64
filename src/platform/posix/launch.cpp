#include "platform/launch.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/os_error.h"

namespace quillet::platform {

Error run_program_and_exit(const std::string& program, const std::vector<std::string>& args, const StringMap& env) {
  for (const auto& [name, value] : env) {
    if (setenv(name.c_str(), value.c_str(), 1) != 0) return last_os_error();
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  return last_os_error();
}

}  // namespace quillet::platform
