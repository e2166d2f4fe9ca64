// Unpacking a toolchain's archive so that ROOT/toolchains/VERSION never exists half
// written: every entry is checked first, the files are written into a new folder
// under .incoming, each closed and checked, and the folder then takes the version's
// name in one rename.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "install/zip_archive.h"
#include "platform/directories.h"
#include "support/result.h"

namespace quillet::install {

struct Unpacked {
  // ROOT/toolchains/VERSION.
  std::string directory;
  // Another install had put the version there first: its copy is kept, and this
  // archive's files were deleted.
  bool already_present = false;
};

// The most that an archive may unpack to: 100 times its own size, or 16 MiB where
// that is more. Deflate shrinks data 1032:1 at most and a toolchain's files some
// 3-10:1, so this leaves ten times the room any real toolchain needs, and bounds
// what a zip bomb can put on the disk (read_zip_directory refuses the bomb whose
// entries share one block of data, which no ratio would stop). The floor keeps a
// tiny toolchain of text from being refused.
inline constexpr uint64_t kMaxUnpackRatio = 100;
inline constexpr uint64_t kMinUnpackLimit = uint64_t{16} << 20;
uint64_t max_unpacked_size(uint64_t archive_size);

// Whether ROOT/toolchains/VERSION holds an installation: one that has the
// toolchain's program (a version folder only ever appears whole).
Result<bool> holds_installation(const std::string& toolchains_dir, const std::string& version);

// The entry of a listing of ROOT/toolchains that the name `version` opens where file
// names are told apart by `key` (platform::file_name_key): the one of exactly that
// name, else one that `key` takes for it (on Windows a name that differs only in
// letter case); nothing when there is none.
using NameKey = std::string (*)(std::string_view);
const platform::DirectoryEntry* version_entry(const std::vector<platform::DirectoryEntry>& entries,
                                              std::string_view version, NameKey key);

// Whether ROOT/toolchains/VERSION holds the version whole (true) or nothing is there
// (false), asked before anything is fetched. Refused with a help, since an unpack
// could neither use nor replace it: a folder that this system opens for VERSION but
// whose name differs in letter case (another version, of an earlier index), and
// anything else at that name that is no installation (a file, a link that leads
// nowhere, a folder without the toolchain's program).
Result<bool> find_installation(const std::string& toolchains_dir, const std::string& version);

// A check of the archive that runs on a thread of its own while the archive is
// unpacked (its SHA-256, where it was not hashed as it arrived): the unpack stops
// soon after it fails, moves nothing into place before it succeeded, and returns
// its error over any error of its own, which the archive it refused can explain.
using ArchiveCheck = std::function<Status()>;

// Unpacks the archive into ROOT/toolchains/VERSION. The caller holds the version's
// lock (lock_version). Refused before anything is written: a VERSION that is no
// semantic version, an archive that read_zip_directory refuses, one whose entries
// check_entries refuses (it must hold the program of this platform's toolchains),
// and one whose files declare more than max_unpacked_size in all (no file may then
// hold more than it declares: extract_zip_entry refuses it); so is a `toolchains` or
// .incoming that is no real folder (prepare_incoming). Any later failure (a full disk, a
// denied write, damaged data) is an error that names the path or the entry, and
// leaves no toolchains/VERSION and no incoming folder (as far as deleting it works;
// remove_incoming_leftovers deletes what stays). Files get mode 0644 on POSIX, and
// 0755 when they are the program or their stored Unix mode lets anyone execute them.
// The folders are made first, on the calling thread; then min(4, cores) threads
// write the files, each with a source of its own (ZipSource::reopen), and the first
// error stops the others and is the one returned. `on_entry`, when given, hears on
// the calling thread how many of the archive's entries are written, from 0 of all
// of them on, for a progress display. `check`, when given, runs beside it all.
using UnpackProgress = std::function<void(size_t done, size_t total)>;
Result<Unpacked> unpack_toolchain(const ZipSource& archive, const std::string& toolchains_dir,
                                  const std::string& version, const UnpackProgress& on_entry = nullptr,
                                  const ArchiveCheck& check = nullptr);

}  // namespace quillet::install
