#include "commands/list.h"

#include "support/text.h"
#include "toolchain/choice.h"

namespace quillet::commands {

namespace {

constexpr size_t kNameWidth = 12;

}  // namespace

std::string toolchain_listing(const config::ToolchainConfig& config, const ListingMarks& marks) {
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
    const bool is_default = name == config.default_toolchain;
    if (marks.overridden ? marks.active && name == *marks.active : is_default) text += " (active)";
    if (marks.overridden && is_default) text += " (default)";
    text += '\n';
  }
  return text;
}

Status list_toolchains(const Installation& paths, const Output& output) {
  Result<config::ToolchainConfig> config = load_configuration(paths);
  if (!config) return std::move(config).error();
  ListingMarks marks;
  // A listing is asked for to see what is there, so a choice that is broken is noted
  // rather than keeping the list from the user.
  std::string problem;
  Result<std::optional<toolchain::ChosenToolchain>> chosen =
      toolchain::find_chosen_toolchain(*config, paths.root_dir).chosen;
  if (!chosen) {
    marks.overridden = true;
    problem = chosen.error().one_line();
  } else if (*chosen) {
    marks.overridden = true;
    marks.active = config::ToolchainName(std::move((*chosen)->name));
  }
  const std::string text = toolchain_listing(*config, marks);
  if (!text.empty()) {
    if (Status written = output(platform::StdStream::Out, text); !written) return written;
  }
  if (problem.empty()) return Status::success();
  return output(platform::StdStream::Err, "No toolchain is active: " + problem + "\n");
}

}  // namespace quillet::commands
