// Reading files and asking about paths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace quillet::platform {

// The whole content of a regular file, as bytes. Anything else (a directory, a
// device such as /dev/zero, a pipe) and a file of more than `max_bytes` bytes are
// refused before their content is read, so that no input can make the caller wait
// forever or hold more than it can.
Result<std::string> read_file(std::string_view path, uint64_t max_bytes);

// The causes read_file gives for what it refuses.
Error not_a_regular_file_error();
Error file_too_large_error(uint64_t max_bytes);

// What makes a file the same file whatever path names it (letter case, "..", links,
// short names): the volume serial number and file index on Windows, the device and
// inode number on POSIX.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileInfo {
  bool is_directory = false;
  bool is_regular = false;
  FileIdentity identity;
};

// Whether anything exists at `path`, links followed: false where it or one of its
// directories does not exist, an error where the system cannot tell (access denied,
// say). One query and nothing more, since callers ask it of many paths in a row.
Result<bool> path_exists(std::string_view path);

// Metadata of a path, following links.
Result<FileInfo> file_info(std::string_view path);

// The absolute final path of an existing file, links resolved.
Result<std::string> canonical_path(std::string_view path);

}  // namespace quillet::platform
