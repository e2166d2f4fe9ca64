#include "commands/list.h"

#include "support/text.h"

namespace quillet::commands {

namespace {

constexpr size_t kNameWidth = 12;

}  // namespace

std::string toolchain_listing(const config::ToolchainConfig& config) {
  std::string text;
  for (const auto& [name, toolchain] : config.toolchains) {
    text += name.str();
    // A long name still gets one space: run together with its value, neither a
    // reader nor a script could tell where the name ends.
    const size_t width = count_scalar_values(name.str());
    text.append(width < kNameWidth ? kNameWidth - width : 1, ' ');

    if (const auto* managed = std::get_if<config::Managed>(&toolchain.kind)) {
      text += managed->version;
    } else if (const auto* local = std::get_if<config::Local>(&toolchain.kind)) {
      text += local->path;
    } else if (const auto* alias = std::get_if<config::Alias>(&toolchain.kind)) {
      text += "->" + alias->target;
    } else {
      text += "<unknown type>";
    }
    if (toolchain.command) text += " [command: " + *toolchain.command + "]";
    if (name == config.default_toolchain) text += " (active)";
    text += '\n';
  }
  return text;
}

Status list_toolchains(const Installation& paths, const Output& output) {
  Result<config::ToolchainConfig> config = load_configuration(paths);
  if (!config) return std::move(config).error();
  const std::string text = toolchain_listing(*config);
  if (text.empty()) return Status::success();
  return output(platform::StdStream::Out, text);
}

}  // namespace quillet::commands
