// Replacing this program with the release of quillet that a signed index names, as
// pure rules: which release and which of its files, what Windows Installer's answer
// means, the names a replacement leaves beside the program, and the order of the
// renames that put the new program in place so that a program stays at its name
// whatever fails. commands/self_update.h does the work on the system.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "install/release_index.h"
#include "platform/code_signature.h"
#include "platform/sha256.h"
#include "support/result.h"

namespace quillet::install {

// --- which release ---------------------------------------------------------------

// What the release that the index names means for the version that runs.
enum class SelfUpdateChange {
  // It is the version that runs.
  none,
  // It is newer.
  upgrade,
  // It is older, and was not asked for: a lower version is installed only when named.
  older,
  // It is older, and asked for by its number.
  downgrade,
};

// The change from `running` to the release `named` by the index (shown as
// `index_shown`), for a command line that asks for `requested` or for whatever the
// index names. An error when `requested` is not the version that the index names.
Result<SelfUpdateChange> self_update_change(std::string_view running, const QuilletRelease& named,
                                            const std::optional<std::string>& requested,
                                            const std::string& index_shown);

// How this copy of quillet came to its folder, which decides how it is replaced.
enum class InstallKind {
  // Windows Installer records the product at this root: the next MSI replaces it, so
  // that the record of the product and its version stays true.
  msi,
  // Unpacked from the zip or the tarball: the new program takes the old one's place.
  portable,
};

// "MSI" or "portable".
std::string_view install_kind_text(InstallKind kind);

// The target of this build of quillet itself: "windows-x64" or "linux-x64" (an arm64
// build's "linux-arm64" is listed by no index).
std::string self_target();

// The name that scripts/package.sh gives the release file of `kind` for `target`:
// "quillet-0.7.0-x86_64-windows.msi", "quillet-0.7.0-x86_64-windows.zip",
// "quillet-0.7.0-x86_64-linux.tar.gz" (a mirror keeps them under these names).
std::string release_file_name(std::string_view version, std::string_view target, InstallKind kind);

// The file of `release` for `target` that replaces a copy of `kind`: the MSI or the
// archive; an error with a help when the index has none.
Result<const Archive*> self_update_file(const QuilletRelease& release, std::string_view target, InstallKind kind,
                                        const std::string& index_shown);

// --- a copy that a package manager placed ---------------------------------------

// The marker file beside the program of a copy that a package manager (winget,
// Scoop, a distribution) placed: self-update never replaces it. Its text, if any,
// is the command that updates it instead.
inline constexpr std::string_view kNoSelfUpdateFileName = "quillet-no-self-update";
// Far beyond a command line that updates a package.
inline constexpr uint64_t kMaxNoSelfUpdateBytes = 4096;

// The command that the marker's text names: its first line, trimmed; nothing when it
// is empty.
std::optional<std::string> package_manager_command(std::string_view marker_text);

// The refusal to replace such a copy, with the marker's command as its help.
Error package_manager_refusal(const std::string& marker_path, std::string_view marker_text);

// --- Windows Installer ----------------------------------------------------------

// msiexec's arguments that install the package `msi` without a user interface and
// without a restart, with a verbose log to `log`, into the root (INSTALLDIR, the
// directory that the package's own INSTALLDIR names and its registration records).
// Paths hold no '"' on Windows, so each is quoted as msiexec reads it.
std::string msiexec_arguments(std::string_view msi, std::string_view log, std::string_view root_dir);

struct InstallerOutcome {
  // The installation succeeded, and Windows asks for a restart to finish it (3010,
  // or 1641 when it began one).
  bool restart_wanted = false;
};

// What msiexec's exit code says ("MsiExec.exe and InstMsi.exe Error Messages" on
// learn.microsoft.com): success, or a failure named by its meaning with a help that
// names the log.
Result<InstallerOutcome> installer_outcome(uint32_t exit_code, std::string_view log_path);

// --- what a replacement leaves ---------------------------------------------------

// The program renamed aside on Windows, "quillet.exe.old-1f2e3d4c": the running image
// cannot be deleted, so a later `toolchain` command deletes it. `tag` tells this
// file's aside from another's that may still run (the low bits of its file index).
std::string aside_name(std::string_view program_name, uint32_t tag);

// The new program, complete, before it takes the old one's place: "quillet.exe.new".
std::string staged_name(std::string_view program_name);

// Whether `name` is one that a replacement of the programs `program_names` leaves in
// their folder: an aside or a staged name of one of them.
bool is_replacement_leftover(std::string_view name, std::span<const std::string> program_names);

// What a self-update downloads into the incoming folder, and the log of msiexec:
// "self-update-0.7.0.msi", ".zip", ".tar.gz", ".log".
std::string self_update_download_name(std::string_view version, std::string_view extension);

// Whether an entry of the incoming folder is one of those.
bool is_self_update_download(std::string_view name);

// --- who signed it ---------------------------------------------------------------

// Whether the new file may replace the running program as Authenticode sees them.
// A running program that is not signed asks nothing of the new one: the signed index
// vouches for its bytes. A signed one asks that the new one verify and be signed by
// the same subject. One whose own signature does not verify here cannot say whose the
// new one must be, and is replaced by nothing.
Status check_code_signatures(const platform::CodeSignature& running, const platform::CodeSignature& candidate,
                             const std::string& candidate_shown);

// --- putting it in place ---------------------------------------------------------

// The file operations of a replacement: on the system (commands/self_update.cpp), or
// on a test's files.
class SwapFiles {
 public:
  virtual ~SwapFiles() = default;
  // Renames `from` to `to`, where nothing is.
  virtual Status move(const std::string& from, const std::string& to) = 0;
  // Renames `from` over `to`, replacing what is there in one step (a running
  // program only where platform::kRunningProgramReplaceable).
  virtual Status move_over(const std::string& from, const std::string& to) = 0;
  // Copies the file `from` to `to`, where nothing is, flushed.
  virtual Status copy(const std::string& from, const std::string& to) = 0;
  // Deletes the file `path`; nothing there is success.
  virtual Status remove(const std::string& path) = 0;
  // The SHA-256 of the file at `path`; nothing when no file is there.
  virtual Result<std::optional<platform::Sha256Digest>> digest(const std::string& path) = 0;
};

struct ProgramReplacement {
  // The program to replace.
  std::string program;
  // The new program (or, for an installer, a copy of the old one), complete, in the
  // program's folder.
  std::string staged;
  // Where the running program goes where it cannot be replaced.
  std::string aside;
};

// Puts each staged file in its program's place, in order. Where a running program's
// file can be replaced (`replaceable`), by one rename over it: its name holds the old
// file or the new one at every moment. Where it cannot, the program is renamed aside
// and the staged file to its name; when that fails, the old one goes back. So the
// name is empty only between two renames in a row. An error says what was done and
// what is left to do by hand when even putting back fails.
Status put_programs_in_place(SwapFiles& files, std::span<const ProgramReplacement> replacements, bool replaceable);

// Replaces the running program through Windows Installer. The running image is
// renamed aside and a copy of it (`names.staged`) put at its name, so that the
// installer replaces a file that no process runs (else it would leave the old one for
// a restart to delete) and, should it fail, its rollback restores that copy; then
// `run_installer` runs the package and waits. On a failure, or an installer that
// reports success but left the copy in place (it installed elsewhere) or nothing
// there, the old program goes back over whatever is at its name. `log_path` is the
// installer's log, named in its errors. The copy is told from what the installer
// put there by its bytes: Windows Installer may write a new file over an old one in
// place, which keeps its file index.
Result<InstallerOutcome> install_through_installer(SwapFiles& files, const ProgramReplacement& names,
                                                   const std::function<Result<uint32_t>()>& run_installer,
                                                   std::string_view log_path);

}  // namespace quillet::install
