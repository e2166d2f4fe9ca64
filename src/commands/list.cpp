#include "commands/list.h"

#include "commands/install.h"
#include "install/unpack.h"
#include "platform/path.h"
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

namespace {

// `text` padded to `width` scalar values, with one space at least after it.
void append_padded(std::string& line, std::string_view text, size_t width) {
  line += text;
  const size_t shown = count_scalar_values(text);
  line.append(shown < width ? width - shown : 1, ' ');
}

}  // namespace

Status list_available(const std::optional<std::string>& index, const Installation& paths, const Output& output) {
  Result<platform::DownloadOptions> options = download_options();
  if (!options) return std::move(options).error();
  Result<LoadedIndex> loaded =
      load_release_index(IndexRequest{index, install::IndexUse::follow_channel, false}, paths, output, *options);
  if (!loaded) return std::move(loaded).error();
  const install::ReleaseIndex& release_index = loaded->index;
  const std::string toolchains_dir = platform::path_join(paths.root_dir, "toolchains");
  // Asked once per version: an index lists a few dozen.
  const auto installed = [&](const std::string& version) {
    const Result<bool> holds = install::holds_installation(toolchains_dir, version);
    return holds && *holds ? " (installed)" : "";
  };
  const std::vector<std::string> versions = release_index.versions_newest_first();
  size_t width = kNameWidth;
  for (const auto& [channel, version] : release_index.channels()) {
    width = std::max(width, count_scalar_values(escape_controls(channel)) + 1);
  }
  std::string text = "Channels of the release index " + release_index.location().shown() + " (index " +
                     loaded->verdict.summary + "):\n";
  if (release_index.channels().empty()) text += "  none\n";
  for (const auto& [channel, version] : release_index.channels()) {
    text += "  ";
    append_padded(text, escape_controls(channel), width);
    text += escape_controls(version) + installed(version) + "\n";
  }
  size_t version_width = kNameWidth;
  for (const std::string& version : versions) version_width = std::max(version_width, version.size() + 1);
  text += "Versions, newest first:\n";
  if (versions.empty()) text += "  none\n";
  for (const std::string& version : versions) {
    text += "  ";
    append_padded(text, escape_controls(version), version_width);
    std::string targets;
    for (const auto& [target, archive] : *release_index.versions().find(version)) {
      targets += (targets.empty() ? "" : ", ") + escape_controls(target);
    }
    text += targets + installed(version) + "\n";
  }
  return output(platform::StdStream::Out, text);
}

}  // namespace quillet::commands
