// Bringing one archive that a release index describes to a local file, checked as it
// arrives against the index's size and SHA-256: downloaded, or copied when the index
// is a folder. Install, update and mirror fetch alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "install/progress.h"
#include "install/release_index.h"
#include "platform/download.h"
#include "platform/read_only_file.h"
#include "support/result.h"

namespace quillet::install {

// The SHA-256 check of a copy from a folder index that fetch_archive left to its
// caller, who runs it beside what reads the copy next (an install's unpack, on a
// thread of its own): the copy then costs the install only its copying.
class PendingHash {
 public:
  PendingHash(Archive archive, std::string first_bytes, std::string nothing_done)
      : archive_(std::move(archive)), first_bytes_(std::move(first_bytes)), nothing_done_(std::move(nothing_done)) {}

  // Hashes `copy` (the file that fetch_archive wrote at `path`, as its reader holds
  // it) and compares it with the index's; a mismatch is fetch_archive's error.
  Status check(const platform::ReadOnlyFile& copy, const std::string& path) const;

 private:
  Archive archive_;
  std::string first_bytes_;
  std::string nothing_done_;
};

// Where a fetch keeps what an interrupted download needs to resume: the record of
// the bytes received (install/partial_download.h), at `path`.
struct PartialRecord {
  std::string path;
  // Set when the fetch fails: the file and its record stay for the next fetch of the
  // archive to resume.
  bool kept = false;
};

// Writes the archive to `path` (whatever was there is replaced) and checks it; an
// error names what came instead, and its help begins with `nothing_done` ("nothing
// was installed"), what the failure leaves undone. A failure to write `path` gets
// write_failure_help for its folder, never the network's.
//
// With `partial`, a download that does not complete leaves what it received at
// `path` and the record at partial->path, when the server named the copy it sent
// (an ETag or Last-Modified that If-Range can take), the bytes came from it and
// neither the archive nor the disk failed. The next fetch of the same URL, size and
// SHA-256 asks for the rest with Range and If-Range; the server may send it whole
// instead. The archive is checked whole either way, the kept bytes included, and one
// that fails the check after a resume is downloaded once more from its first byte,
// since the kept bytes may be what is wrong. A folder index's copy is not resumed:
// a local copy is quick, and is made whole.
//
// A download is hashed as it arrives; so is a copy from a folder index, unless
// `pending` is given: then the copy's size is checked and *pending gets its SHA-256
// check, which the caller runs before anything of the copy is used.
Status fetch_archive(const Archive& archive, const std::string& path, const platform::DownloadOptions& options,
                     Progress& progress, std::string_view nothing_done, PartialRecord* partial = nullptr,
                     std::optional<PendingHash>* pending = nullptr);

// The help, after what the failure leaves undone, for a failure to write in `folder`
// (an archive's copy, a toolchain's files): that its disk is full when the system
// says so (platform::is_disk_full_code), else what to check there.
std::string write_failure_help(const Error& error, std::string_view folder);

// Whether the file at `path` is the archive the index describes: its size and
// SHA-256. No file there is false.
Result<bool> file_is_archive(const std::string& path, const Archive& archive);

}  // namespace quillet::install
