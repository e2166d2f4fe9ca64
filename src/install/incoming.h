// Where an install keeps what is not in place yet, and the lock that keeps two
// installs of one version apart.
//
// ROOT/toolchains/.incoming lies on the volume of the versions, so that a version
// moves into place by one rename. What an install of VERSION writes there is named
// VERSION.KIND: VERSION.lock, the lock file it holds from before its download until
// its entry is saved (so that gc, which deletes versions that no entry uses, leaves
// the new one alone); VERSION.unpack, the folder being filled; and what else it
// needs (the download, VERSION.zip, and the record of an interrupted one,
// VERSION.zip.partial: partial_download.h). The lock files stay: removing one that
// another process has just opened would let two installs hold "the" lock at once.
//
// Since quillet deletes there what killed installs left, it works there only in a
// real folder of the root, opened as itself (platform::RealDirectory): a link, a
// junction or a mount put in place of .incoming or of toolchains could lead those
// deletions to a folder of the user's, and is refused.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/directories.h"
#include "platform/file_lock.h"
#include "support/result.h"

namespace quillet::install {

// The kinds of what an install of a version makes besides its lock: the archive as
// fetched, a file, and the folder that the unpack fills.
inline constexpr std::string_view kArchiveKind = "zip";
inline constexpr std::string_view kUnpackKind = "unpack";
// The record of an interrupted download of the archive (partial_download.h).
inline constexpr std::string_view kPartialRecordKind = "zip.partial";

// VERSION.KIND, the name in the incoming folder.
std::string incoming_name(std::string_view version, std::string_view kind);

// Why quillet neither installs nor deletes in what stands at ROOT/toolchains
// (`path`) when it is no real directory: an error that says what is there and, in
// its help, what to do.
Error toolchains_refusal(platform::Standing standing, const std::string& path);

// ROOT/toolchains opened as itself for an install, made when it does not exist;
// what is no real directory there is refused (toolchains_refusal).
Result<platform::RealDirectory> prepare_toolchains(const std::string& toolchains_dir);

// The incoming folder in `toolchains` opened as itself, made when it does not
// exist; a link, a mount or anything else that is no directory there is refused with
// a help line that says what to do.
Result<platform::RealDirectory> prepare_incoming(const platform::RealDirectory& toolchains);

// The same without making it: nothing when it does not exist, as no install has
// begun in the root since it was removed.
Result<std::optional<platform::RealDirectory>> find_incoming(const platform::RealDirectory& toolchains);

// Takes the version's lock, waiting for another install of it to finish (`on_wait`
// is called once before waiting). The lock file takes the owner and mode of
// `config_path` (toolchains.json) on POSIX, as the configuration's lock does.
Result<platform::FileLock> lock_version(const std::string& toolchains_dir, const std::string& version,
                                        const std::string& config_path, const std::function<void()>& on_wait);

// The same without waiting: nothing when an install of the version is running.
Result<std::optional<platform::FileLock>> try_lock_version(const std::string& toolchains_dir,
                                                           const std::string& version,
                                                           const std::string& config_path);

// Whether an install of the version may be running now, told without making
// anything: with no lock file there is none, as every install makes the file before
// anything else; an existing one is tried without waiting and let go at once. A
// lock that cannot be taken for the directory's refusal of new files counts as
// held, since gc then keeps the version.
Result<bool> install_may_be_running(const std::string& toolchains_dir, const std::string& version,
                                    const std::string& config_path);

// What an entry of the incoming folder is left from: a file VERSION.zip or
// VERSION.zip.partial, or a folder VERSION.unpack, none a link, whose VERSION is a
// semantic version.
struct Leftover {
  std::string version;
  std::string_view kind;  // kArchiveKind, kUnpackKind or kPartialRecordKind
  bool operator==(const Leftover&) const = default;
};

// The leftover that an entry of the incoming folder is; nothing for any other entry,
// the lock files included: only what an install makes is ever deleted there.
std::optional<Leftover> leftover_of(const platform::DirectoryEntry& entry);

// Whether a sweep of the incoming folder keeps the download of an install that was
// interrupted, for the next install of its version to resume: an install's sweep
// does, gc's does not.
enum class PartialDownloads { kept, removed };

// Deletes what installs that ended early (killed, or failed where they could not
// clean up) left in `incoming`, the incoming folder of `toolchains_dir`: each
// leftover (leftover_of) whose version's lock no running install holds. With
// PartialDownloads::kept a VERSION.zip that has its record VERSION.zip.partial
// beside it stays, and the record too, until an install of that version resumes
// it, asks for another archive or finds the version installed, or until gc. Goes
// on past a failure and returns the first.
Status remove_incoming_leftovers(const std::string& toolchains_dir, const platform::RealDirectory& incoming,
                                 const std::string& config_path, PartialDownloads partial);

}  // namespace quillet::install
