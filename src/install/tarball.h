// Reading named files out of a gzip-compressed tar archive, the form of quillet's own
// Linux release (scripts/package.sh: GNU tar, gzip -9 -n). The archive is read from
// start to end in small chunks; only the files asked for are kept.
//
// Tar is POSIX.1-2001's ustar interchange format (IEEE 1003.1, "pax" utility,
// ustar Interchange Format) as GNU tar writes it: 512-byte headers with octal
// fields, the GNU 'L' entry that carries the next entry's long name, and the
// base-256 sizes of GNU for files beyond 8 GiB. gzip is RFC 1952, inflated by zlib.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "install/zip_archive.h"
#include "support/result.h"

namespace quillet::install {

struct TarballFile {
  std::string bytes;
  // The permission bits of the header's mode.
  uint32_t mode = 0;
};

// The regular files of the archive whose names are in `names`, by name ("./" before
// a name is no part of it); a name that the archive lacks is missing from the answer.
// Refused, with the entry's name where one is known: data that is no gzip stream or
// ends early, a header whose checksum does not match or whose size is out of form,
// a wanted file larger than `max_file_bytes`, a name given twice, and an archive that
// inflates to more than `max_total_bytes`.
Result<std::map<std::string, TarballFile>> read_tarball_files(const ZipSource& source,
                                                              std::span<const std::string_view> names,
                                                              uint64_t max_file_bytes, uint64_t max_total_bytes);

}  // namespace quillet::install
