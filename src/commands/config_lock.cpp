#include "commands/config_lock.h"

#include <optional>

#include "platform/atomic_file.h"
#include "platform/files.h"

namespace quillet::commands {

namespace {

using Kind = LockFileProblem::Kind;

// What is in the way of a lock file that could not be opened, when the help knows
// what to do about it: something else in its place, or access rules that refuse it.
std::optional<Kind> problem_kind(const std::string& lock_path, const Error& error) {
  if (const Result<platform::FileInfo> info = platform::file_info(lock_path); info) {
    if (info->is_directory) return Kind::Directory;
    if (!info->is_regular) return Kind::NotAFile;
  }
  const std::optional<int> code = error.os_code();
  if (code && platform::is_refusal_code(*code)) return Kind::Refused;
  return std::nullopt;
}

}  // namespace

std::string lock_file_help(const LockFileProblem& problem) {
  const bool windows = problem.tools == platform::RightsTools::Windows;
  const std::string path = '"' + problem.path + '"';
  std::string help;
  switch (problem.kind) {
    case Kind::Directory: help = "a directory stands where the lock file should be"; break;
    case Kind::NotAFile: help = "something that is no regular file (a named pipe, a device) stands where the lock "
                                "file should be"; break;
    case Kind::Refused: help = "the lock file's access rules do not let you open it"; break;
  }
  if (!problem.owner.empty()) {
    help += ", and it belongs to " + problem.owner;
  } else if (windows) {
    help += "\n`dir /q " + path + "` shows whom it belongs to, as do its Properties (Security, Advanced)";
  } else {
    help += "\n`ls -ld " + path + "` shows whom it belongs to";
  }
  const std::string admin = windows ? "an administrator" : "root";
  if (problem.kind == Kind::Refused) {
    // Taking the lock needs no more than reading the file, on both platforms.
    help += "\nquillet needs only to read it: its owner or " + admin + " can let you read it with " +
            (windows ? "`icacls " + path + " /grant %USERNAME%:R`, or in its Properties (Security, Edit)"
                     : "`chmod a+r " + path + "`, or make it yours with `sudo chown $USER " + path + "`");
  } else {
    const std::string remove = windows ? (problem.kind == Kind::Directory ? "rmdir /s /q " : "del ")
                                       : (problem.kind == Kind::Directory ? "rm -r " : "rm ");
    help += "\nremove it while no quillet command runs (`" + remove + path + "`; its owner or " + admin +
            " can), and the next change makes the lock file anew";
  }
  return help;
}

Result<platform::FileLock> lock_configuration(const Installation& paths, const Output& output) {
  Result<std::string> saved = platform::replaced_file(paths.config_path);
  if (!saved) return std::move(saved).error().context("Failed to lock config file: " + paths.config_path + ".lock");
  const std::string lock_path = *saved + ".lock";
  Result<platform::FileLock> lock = platform::lock_file(lock_path, *saved, [&] {
    // Only a notice: the change goes on whether or not anyone could read it.
    (void)output(platform::StdStream::Err,
                 "Waiting for another quillet command to finish changing " + paths.config_path + "\n");
  });
  if (!lock) {
    Error error = std::move(lock).error().context("Failed to lock config file: " + lock_path);
    const std::optional<Kind> kind = problem_kind(lock_path, error);
    if (!kind) return error;
    Result<std::string> owner = platform::file_owner(lock_path);
    return std::move(error).with_help(lock_file_help(
        LockFileProblem{*kind, lock_path, owner ? std::move(*owner) : std::string(), platform::kRightsTools}));
  }
  // Every save of the root's toolchains.json takes this lock, so none runs now: a
  // temporary file of a save there is what a save that was killed left behind. Where
  // toolchains.json leads elsewhere, that directory may hold saves of other files.
  if (lock->held() && *saved == paths.config_path) platform::remove_temporary_files(paths.root_dir);
  return lock;
}

}  // namespace quillet::commands
