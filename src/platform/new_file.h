// A file that is created (or, for a download that goes on, opened at its end),
// written to its end and closed, where every step that can fail (a full disk, a
// denied write, a network volume that reports late) is an error: unpacked files are
// only complete when each step succeeded.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/unique_resource.h"
#include "support/result.h"

namespace quillet::platform {

struct NewFileTraits {
  // A descriptor on POSIX, a HANDLE on Windows (spelled without <windows.h>).
  using Value = intptr_t;
  static Value empty() { return -1; }
  static bool valid(Value value) { return value != -1; }
  static void close(Value value);
};

class NewFile {
 public:
  // Creates the file, which must not exist yet (an existing file or link is not
  // followed or replaced). On POSIX its mode is 0755 when `executable`, else 0644,
  // whatever the umask; Windows has no such bit.
  static Result<NewFile> create(std::string_view path, bool executable);

  // Opens the regular file at `path` to write on at its end, as an interrupted
  // download left it; `size` is its size then. Anything else there (a link, whatever
  // it leads to; a folder; a device) is refused with not_a_regular_file_error, and
  // nothing is changed.
  static Result<NewFile> append_to(std::string_view path, uint64_t& size);

  Status write(std::string_view bytes);

  // Closes the file and reports what the close reports (NFS reports a failed write
  // there). A file dropped without close() is closed without a check.
  Status close();

 private:
  explicit NewFile(UniqueResource<NewFileTraits> file) : file_(std::move(file)) {}

  UniqueResource<NewFileTraits> file_;
};

}  // namespace quillet::platform
