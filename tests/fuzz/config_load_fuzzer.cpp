// Feeds arbitrary bytes to the configuration reader: whatever the file holds, it
// must end in a configuration or in one fault placed inside the text. What it
// accepts must survive a round trip: the written text reads back as the same
// configuration, and writing that again gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config_reader.h"
#include "config/config_writer.h"
#include "support/text.h"

namespace {

using quillet::Result;
using quillet::config::ToolchainConfig;

void check_round_trip(const ToolchainConfig& config) {
  const std::string written = quillet::config::config_text(config);
  const Result<ToolchainConfig> again = quillet::config::parse_config(written);
  if (!again || !(*again == config)) std::abort();
  if (quillet::config::config_text(*again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Bytes that are not UTF-8 are refused before parsing.
  if (!quillet::is_valid_utf8(text)) return 0;
  const Result<ToolchainConfig> config = quillet::config::parse_config(text);
  if (config) {
    check_round_trip(*config);
    return 0;
  }

  // One message ending in a place that lies within the text.
  const std::string& message = config.error().message();
  const size_t at = message.rfind(" at line ");
  const size_t column = message.rfind(" column ");
  if (config.error().messages().size() != 1 || at == std::string::npos || at == 0 || column < at) std::abort();
  const unsigned long line = std::stoul(message.substr(at + 9, column - at - 9));
  const unsigned long bytes = std::stoul(message.substr(column + 8));
  if (line == 0 || line > size + 1 || bytes > size) std::abort();
  return 0;
}
