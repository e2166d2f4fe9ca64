#include "commands/config_lock.h"

namespace quillet::commands {

Result<platform::FileLock> lock_configuration(const Installation& paths, const Output& output) {
  const std::string lock_path = paths.config_path + ".lock";
  Result<platform::FileLock> lock = platform::lock_file(lock_path, [&] {
    // Only a notice: the change goes on whether or not anyone could read it.
    (void)output(platform::StdStream::Err,
           "Waiting for another quillet command to finish changing " + paths.config_path + "\n");
  });
  if (!lock) return std::move(lock).error().context("Failed to lock config file: " + lock_path);
  return lock;
}

}  // namespace quillet::commands
