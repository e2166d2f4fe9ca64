#include "config/config_reader.h"
#include "config/model.h"
#include "platform/files.h"
#include "support/text.h"

namespace quillet::config {

namespace {

// Far beyond any real configuration (10,000 toolchains take about 1.5 MB), and small
// enough that what the reader builds from it fits in memory.
constexpr uint64_t kMaxConfigBytes = uint64_t{64} << 20;

}  // namespace

// The cause of a failure stays its own link of the chain: callers look for the
// operating system's not-found error under the context.
Result<ToolchainConfig> ToolchainConfig::load(const std::string& path) {
  Result<std::string> bytes = platform::read_file(path, kMaxConfigBytes);
  if (!bytes) return std::move(bytes).error().context("Failed to read config file: " + path);
  if (!is_valid_utf8(*bytes)) {
    return Error("stream did not contain valid UTF-8").context("Failed to read config file: " + path);
  }
  Result<ToolchainConfig> config = parse_config(*bytes);
  if (!config) return std::move(config).error().context("Failed to parse config JSON: " + path);
  return config;
}

}  // namespace quillet::config
