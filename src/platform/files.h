// Reading files and asking about paths.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace quillet::platform {

// The whole content of a file, as bytes.
Result<std::string> read_file(std::string_view path);

struct FileInfo {
  bool is_directory = false;
  bool is_regular = false;
};

// Metadata of a path, following links.
Result<FileInfo> file_info(std::string_view path);

// The absolute final path of an existing file, links resolved.
Result<std::string> canonical_path(std::string_view path);

}  // namespace quillet::platform
