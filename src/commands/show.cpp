#include "commands/show.h"

#include <optional>
#include <string>

#include "toolchain/choice.h"
#include "toolchain/resolve.h"

namespace quillet::commands {

namespace {

constexpr size_t kLabelWidth = 19;

// Some messages run over lines ("...not found.\nExpected path '...'"); here each
// value keeps to its own line, so that a script can read it by its label.
void add_line(std::string& text, std::string_view label, std::string_view value) {
  text += label;
  text += ':';
  text.append(kLabelWidth - label.size() - 1, ' ');
  for (const char c : value) text += c == '\n' ? ' ' : c;
  text += '\n';
}

// The active toolchain's line, and its name when there is one to resolve.
struct Active {
  std::string line;
  std::optional<std::string> name;
};

Active active_toolchain(const config::ToolchainConfig& config) {
  Result<std::optional<toolchain::ChosenToolchain>> chosen = toolchain::find_chosen_toolchain(config);
  if (!chosen) return {"none: " + chosen.error().one_line(), std::nullopt};
  if (!*chosen) {
    if (config.default_toolchain.empty()) return {"none (no default toolchain is set)", std::nullopt};
    return {config.default_toolchain.str() + " (the default)", config.default_toolchain.str()};
  }
  const toolchain::Override& choice = (*chosen)->choice;
  std::string line = (*chosen)->name;
  if (choice.key == toolchain::Override::Key::Version) line += ", version " + choice.value;
  line += " (from " + choice.origin() + ")";
  return {std::move(line), std::move((*chosen)->name)};
}

}  // namespace

Status show_installation(const Installation& paths, std::string_view version, const Output& output) {
  std::string text;
  add_line(text, "quillet version", version);
  add_line(text, "installation root", paths.root_dir);
  Result<config::ToolchainConfig> config = config::ToolchainConfig::load(paths.config_path);
  if (config) {
    add_line(text, "toolchains.json", paths.config_path);
    const Active active = active_toolchain(*config);
    add_line(text, "active toolchain", active.line);
    std::string program = "none";
    if (active.name) {
      Result<toolchain::ResolvedToolchain> resolved =
          toolchain::resolve_toolchain(*config, *active.name, paths.root_dir);
      program = resolved ? resolved->cli_path + " (exists)" : "none: " + resolved.error().one_line();
    }
    add_line(text, "program", program);
  } else if (config.error().is_not_found()) {
    add_line(text, "toolchains.json",
             paths.config_path +
                 " (does not exist yet: add a first toolchain with `quillet toolchain add local NAME --path DIR "
                 "--default`)");
    add_line(text, "active toolchain", "none (no toolchain is configured yet)");
    add_line(text, "program", "none");
  } else {
    add_line(text, "toolchains.json", paths.config_path + " (cannot be read: " + config.error().one_line() + ")");
    add_line(text, "active toolchain", "none (toolchains.json cannot be read)");
    add_line(text, "program", "none");
  }
  return output(platform::StdStream::Out, text);
}

}  // namespace quillet::commands
