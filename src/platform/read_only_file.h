// A file opened for reading at any offset, for formats that are read from the end
// and then at the offsets they name (a zip archive's directory and entries). One
// handle is read by one thread at a time; threads that read one file at once each
// take a handle of their own (reopen).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/unique_resource.h"
#include "support/result.h"

namespace quillet::platform {

struct ReadOnlyFileTraits {
  // A descriptor on POSIX, a HANDLE on Windows (spelled without <windows.h>).
  using Value = intptr_t;
  static Value empty() { return -1; }
  static bool valid(Value value) { return value != -1; }
  static void close(Value value);
};

class ReadOnlyFile {
 public:
  // Opens a regular file; anything else (a directory, a pipe, a device) is refused.
  static Result<ReadOnlyFile> open(std::string_view path);

  // The size it had when it was opened.
  uint64_t size() const { return size_; }

  // Another handle of the same file, for another thread. It is the file that this
  // handle holds, not whatever its path names by now.
  Result<ReadOnlyFile> reopen() const;

  // Reads exactly `length` bytes at `offset`; a file that ends first is an error.
  // On Windows it moves the handle's file pointer: one thread at a time.
  Status read_at(uint64_t offset, char* buffer, size_t length) const;

 private:
  ReadOnlyFile(UniqueResource<ReadOnlyFileTraits> file, uint64_t size) : file_(std::move(file)), size_(size) {}

  UniqueResource<ReadOnlyFileTraits> file_;
  uint64_t size_ = 0;
};

// The cause read_at gives when the file ends before the bytes asked for.
Error file_ends_early_error();

}  // namespace quillet::platform
