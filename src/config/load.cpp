#include "config/model.h"

namespace quillet::config {

Result<ToolchainConfig> ToolchainConfig::load(const std::string&) {
  return Error("reading the configuration is not available yet");
}

}  // namespace quillet::config
