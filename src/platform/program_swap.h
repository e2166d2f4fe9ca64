// Replacing the running program with a new release of itself: the steps of a
// self-update that differ by system (install/self_update.h puts them in order).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "support/result.h"

namespace quillet::platform {

// Whether a running program's file may be replaced by a rename over it. POSIX keeps a
// running image by its inode, so rename(2) over it is one atomic step. Windows lets a
// running image be renamed but neither deleted nor superseded ("A running executable
// cannot be overwritten" is the image section's rule), so it is renamed aside first.
extern const bool kRunningProgramReplaceable;

// A program of quillet's own release: its entry in the release's archive, and its
// name beside the running program (empty: the running program's own name, which the
// user may have changed).
struct ReleaseProgram {
  std::string_view entry;
  std::string_view name;
};

// The programs that replace the running ones, in the order they are put in place.
// Windows: bin/quillet.exe. POSIX: bin/quillet-fetch, then bin/quillet. A kill between
// those two renames leaves the new helper beside the old quillet, which still names
// its old version, so that `self-update` offers the update again and finishes it;
// the other order would leave a new quillet that reports itself current beside an
// old helper for good.
extern const std::span<const ReleaseProgram> kReleasePrograms;

// The file name ending of quillet's portable release here: ".zip" (Windows) or
// ".tar.gz" (Linux), as scripts/package.sh writes them.
extern const std::string_view kReleaseArchiveExtension;

// Moves the file `from` over `to`, replacing what is there in one step, on one volume:
// rename(2); on Windows MoveFileExW with MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH, tried again for about a second while a scanner holds a file.
Status move_file_over(std::string_view from, std::string_view to);

// Copies the file `from` to `to`, where nothing may be yet, and flushes the copy to
// disk, so that a rename of it never leaves a name with half a file.
Status copy_file_new(std::string_view from, std::string_view to);

// Windows Installer (msi.dll, loaded on first use): whether a product of
// `upgrade_code` ("{GUID}") is installed for this user with `root_dir` as its
// InstallLocation (the same folder, however the path is written). POSIX: false.
Result<bool> installed_by_windows_installer(std::string_view upgrade_code, std::string_view root_dir);

// Runs System32's msiexec.exe with `arguments` (the rest of its command line), with no
// handle of this process inherited, and waits for it: its exit code. It is not ended
// with this process: once started, an installation runs to its end or its rollback.
// POSIX: an error, as there is no Windows Installer.
Result<uint32_t> run_windows_installer(std::string_view arguments);

}  // namespace quillet::platform
