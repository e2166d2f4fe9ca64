#include "commands/completion_words.h"

#include <string>
#include <unordered_set>

#include "config/model.h"
#include "support/text.h"

namespace quillet::commands {

Status print_completion_words(std::string_view list, const Installation& paths, const Output& output) {
  Result<config::ToolchainConfig> config = config::ToolchainConfig::load(paths.config_path);
  if (!config) {
    if (config.error().is_not_found()) return Status::success();
    return std::move(config).error();
  }
  std::string text;
  std::unordered_set<std::string> seen;
  auto add = [&](const std::string& word) {
    if (word.empty() || escape_controls(word) != word || !seen.insert(word).second) return;
    text += word;
    text += '\n';
  };
  for (const auto& [name, toolchain] : config->toolchains) {
    if (list == kToolchainNamesList) {
      add(name.str());
    } else if (const auto* managed = std::get_if<config::Managed>(&toolchain.kind)) {
      add(managed->channel);
    }
  }
  if (text.empty()) return Status::success();
  return output(platform::StdStream::Out, text);
}

}  // namespace quillet::commands
