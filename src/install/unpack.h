// Unpacking a toolchain's archive so that ROOT/toolchains/VERSION never exists half
// written: every entry is checked first, the files are written into a new folder
// under .incoming, each closed and checked, and the folder then takes the version's
// name in one rename.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "install/zip_archive.h"
#include "support/result.h"

namespace quillet::install {

struct Unpacked {
  // ROOT/toolchains/VERSION.
  std::string directory;
  // Another install had put the version there first: its copy is kept, and this
  // archive's files were deleted.
  bool already_present = false;
};

// Whether ROOT/toolchains/VERSION holds an installation: one that has the
// toolchain's program (a version folder only ever appears whole).
Result<bool> holds_installation(const std::string& toolchains_dir, const std::string& version);

// Unpacks the archive into ROOT/toolchains/VERSION. The caller holds the version's
// lock (lock_version). Refused before anything is written: a VERSION that is no
// semantic version, and an archive whose entries check_entries refuses (it must hold
// the program of this platform's toolchains); so is a `toolchains` or .incoming that
// is no real folder (prepare_incoming). Any later failure (a full disk, a
// denied write, damaged data) is an error that names the path or the entry, and
// leaves no toolchains/VERSION and no incoming folder (as far as deleting it works;
// remove_incoming_leftovers deletes what stays). Files get mode 0644 on POSIX, and
// 0755 when they are the program or their stored Unix mode lets anyone execute them.
// `on_entry`, when given, hears how many of the archive's entries are written, from
// 0 of all of them on, for a progress display.
using UnpackProgress = std::function<void(size_t done, size_t total)>;
Result<Unpacked> unpack_toolchain(const ZipSource& archive, const std::string& toolchains_dir,
                                  const std::string& version, const UnpackProgress& on_entry = nullptr);

}  // namespace quillet::install
