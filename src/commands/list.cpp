#include "commands/list.h"

#include <unordered_set>

#include "commands/install.h"
#include "install/unpack.h"
#include "platform/path.h"
#include "support/text.h"
#include "toolchain/choice.h"

namespace quillet::commands {

namespace {

constexpr size_t kNameWidth = 12;

// Whether a listing marks the entry " (active)".
bool marked_active(const config::ToolchainName& name, const config::ToolchainConfig& config,
                   const ListingMarks& marks) {
  return marks.overridden ? marks.active && name == *marks.active : name == config.default_toolchain;
}

void write_kind_members(config::JsonWriter& json, const config::ToolchainKind& kind) {
  json.key("type");
  if (const auto* managed = std::get_if<config::Managed>(&kind)) {
    json.string("managed");
    json.key("channel");
    json.string(managed->channel);
    json.key("version");
    json.string(managed->version);
    string_or_null(json, "arch",
                   managed->arch ? std::optional<std::string>(config::arch_text(*managed->arch)) : std::nullopt);
    json.key("pinned");
    json.boolean(managed->pinned);
  } else if (const auto* local = std::get_if<config::Local>(&kind)) {
    json.string("local");
    json.key("path");
    json.string(local->path);
  } else if (const auto* alias = std::get_if<config::Alias>(&kind)) {
    json.string("alias");
    json.key("target");
    json.string(alias->target);
  } else {
    json.string("unknown");
  }
}

// The listing as the members of its JSON document; `problem` says why no
// toolchain is active when the choice of one is broken.
void write_listing_members(config::JsonWriter& json, const config::ToolchainConfig& config,
                           const ListingMarks& marks, const std::optional<std::string>& problem) {
  std::optional<std::string> active;
  for (const auto& [name, toolchain] : config.toolchains) {
    if (marked_active(name, config, marks)) active = name.str();
  }
  string_or_null(json, "default_toolchain",
                 config.default_toolchain.empty() ? std::nullopt : std::optional(config.default_toolchain.str()));
  string_or_null(json, "active_toolchain", active);
  string_or_null(json, "active_problem", problem);
  json.key("toolchains");
  json.begin_array();
  for (const auto& [name, toolchain] : config.toolchains) {
    json.begin_object();
    json.key("name");
    json.string(name.str());
    write_kind_members(json, toolchain.kind);
    string_or_null(json, "command", toolchain.command);
    json.key("default");
    json.boolean(!config.default_toolchain.empty() && name == config.default_toolchain);
    json.key("active");
    json.boolean(marked_active(name, config, marks));
    json.end_object();
  }
  json.end_array();
}

// `text` padded to `width` scalar values, with one space at least after it: a long
// name run together with its value would leave neither a reader nor a script able
// to tell where the name ends.
void append_padded(std::string& line, std::string_view text, size_t width) {
  line += text;
  const size_t shown = count_scalar_values(text);
  line.append(shown < width ? width - shown : 1, ' ');
}

}  // namespace

std::string toolchain_listing(const config::ToolchainConfig& config, const ListingMarks& marks) {
  std::string text;
  for (const auto& [name, toolchain] : config.toolchains) {
    append_padded(text, name.str(), kNameWidth);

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
    if (marked_active(name, config, marks)) text += " (active)";
    if (marks.overridden && name == config.default_toolchain) text += " (default)";
    text += '\n';
  }
  return text;
}

Status list_toolchains(const Installation& paths, const Output& output, OutputFormat format) {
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
  if (format == OutputFormat::json) {
    const std::optional<std::string> noted = problem.empty() ? std::nullopt : std::optional(problem);
    if (Status written = write_json_document(
            output, [&](config::JsonWriter& json) { write_listing_members(json, *config, marks, noted); });
        !written) {
      return written;
    }
  } else if (const std::string text = toolchain_listing(*config, marks); !text.empty()) {
    if (Status written = output(platform::StdStream::Out, text); !written) return written;
  }
  if (problem.empty()) return Status::success();
  return output(platform::StdStream::Err, "No toolchain is active: " + problem + "\n");
}

Status list_available(const std::optional<std::string>& index, const Installation& paths, const Output& output,
                      OutputFormat format) {
  Result<platform::DownloadOptions> options = download_options();
  if (!options) return std::move(options).error();
  Result<LoadedIndex> loaded =
      load_release_index(IndexRequest{index, install::IndexUse::follow_channel, false}, paths, output, *options);
  if (!loaded) return std::move(loaded).error();
  const install::ReleaseIndex& release_index = loaded->index;
  const std::string toolchains_dir = platform::path_join(paths.root_dir, "toolchains");
  const std::vector<std::string> versions = release_index.versions_newest_first();
  // Asked once per version (an index lists a few dozen); every channel names one of them.
  std::unordered_set<std::string> installed_versions;
  for (const std::string& version : versions) {
    const Result<bool> holds = install::holds_installation(toolchains_dir, version);
    if (holds && *holds) installed_versions.insert(version);
  }
  const auto is_installed = [&](const std::string& version) { return installed_versions.contains(version); };
  const auto installed = [&](const std::string& version) { return is_installed(version) ? " (installed)" : ""; };
  if (format == OutputFormat::json) {
    return write_json_document(output, [&](config::JsonWriter& json) {
      json.key("index");
      json.string(index_in_document(release_index.location()));
      json.key("signed");
      json.boolean(loaded->verdict.is_signed);
      json.key("verdict");
      json.string(loaded->verdict.summary);
      json.key("channels");
      json.begin_array();
      for (const auto& [channel, version] : release_index.channels()) {
        json.begin_object();
        json.key("name");
        json.string(channel);
        json.key("version");
        json.string(version);
        json.key("installed");
        json.boolean(is_installed(version));
        json.end_object();
      }
      json.end_array();
      json.key("versions");
      json.begin_array();
      for (const std::string& version : versions) {
        json.begin_object();
        json.key("version");
        json.string(version);
        json.key("targets");
        json.begin_array();
        for (const auto& [target, archive] : *release_index.versions().find(version)) json.string(target);
        json.end_array();
        json.key("installed");
        json.boolean(is_installed(version));
        json.end_object();
      }
      json.end_array();
    });
  }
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
