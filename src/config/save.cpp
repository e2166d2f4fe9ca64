#include "config/model.h"

namespace quillet::config {

Status ToolchainConfig::save(const std::string&) const {
  return Error("saving the configuration is not available yet");
}

}  // namespace quillet::config
