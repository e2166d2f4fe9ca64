// Reading files and asking about paths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace quillet::platform {

// The whole content of a file, as bytes.
Result<std::string> read_file(std::string_view path);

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

// Metadata of a path, following links.
Result<FileInfo> file_info(std::string_view path);

// The absolute final path of an existing file, links resolved.
Result<std::string> canonical_path(std::string_view path);

}  // namespace quillet::platform
