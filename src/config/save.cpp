#include "config/config_writer.h"
#include "config/model.h"
#include "platform/atomic_file.h"
#include "platform/directories.h"
#include "platform/path.h"

namespace quillet::config {

Status ToolchainConfig::save(const std::string& path) const {
  const std::string text = config_text(*this);

  std::string directory = platform::path_parent(path);
  if (directory.empty()) return Error("the configuration path has no directory: " + path);
  if (Status created = platform::create_directories(directory); !created) return created;
  if (!platform::path_is_absolute(directory)) {
    Result<std::string> absolute = platform::absolute_path(directory);
    if (!absolute) return std::move(absolute).error();
    directory = std::move(absolute).value();
  }
  return platform::replace_file_atomically(directory, path, text);
}

}  // namespace quillet::config
