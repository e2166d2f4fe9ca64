#include "commands/config_lock.h"

#include "platform/atomic_file.h"

namespace quillet::commands {

Result<platform::FileLock> lock_configuration(const Installation& paths, const Output& output) {
  Result<std::string> saved = platform::replaced_file(paths.config_path);
  if (!saved) return std::move(saved).error().context("Failed to lock config file: " + paths.config_path + ".lock");
  const std::string lock_path = *saved + ".lock";
  Result<platform::FileLock> lock = platform::lock_file(lock_path, *saved, [&] {
    // Only a notice: the change goes on whether or not anyone could read it.
    (void)output(platform::StdStream::Err,
                 "Waiting for another quillet command to finish changing " + paths.config_path + "\n");
  });
  if (!lock) return std::move(lock).error().context("Failed to lock config file: " + lock_path);
  return lock;
}

}  // namespace quillet::commands
