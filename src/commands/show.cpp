#include "commands/show.h"

#include <optional>
#include <string>
#include <vector>

#include "commands/forward.h"
#include "commands/self_update.h"
#include "install/index_state.h"
#include "install/location.h"
#include "install/trusted_keys.h"
#include "platform/path.h"
#include "platform/process.h"
#include "support/semver.h"
#include "support/text.h"
#include "support/url.h"
#include "toolchain/choice.h"
#include "toolchain/resolve.h"

namespace quillet::commands {

namespace {

constexpr size_t kLabelWidth = 19;

// Some messages run over lines ("...not found.\nExpected path '...'"); here each
// value keeps to its own line, so that a script can read it by its label: a line
// break becomes a space, and any other control character, which a message may carry
// from a file or the environment, is written out.
void add_line(std::string& text, std::string_view label, std::string_view value) {
  text += label;
  text += ':';
  text.append(kLabelWidth - label.size() - 1, ' ');
  std::string folded(value);
  for (char& c : folded) {
    if (c == '\n') c = ' ';
  }
  text += escape_controls(folded);
  text += '\n';
}

// The active toolchain's line, its name when there is one to resolve, and the files
// the walk passed over.
struct Active {
  std::string line;
  std::optional<std::string> name;
  std::vector<toolchain::PassedOver> passed_over;
};

Active active_toolchain(const config::ToolchainConfig& config, const std::string& root_dir) {
  toolchain::ActiveChoice active = toolchain::find_chosen_toolchain(config, root_dir);
  std::vector<toolchain::PassedOver>& passed_over = active.passed_over;
  if (!active.chosen) return {"none: " + active.chosen.error().one_line(), std::nullopt, std::move(passed_over)};
  if (!*active.chosen) {
    if (config.default_toolchain.empty()) {
      return {"none (no default toolchain is set)", std::nullopt, std::move(passed_over)};
    }
    return {config.default_toolchain.str() + " (the default)", config.default_toolchain.str(),
            std::move(passed_over)};
  }
  const toolchain::Override& choice = (*active.chosen)->choice;
  std::string line = escape_controls((*active.chosen)->name);
  if (choice.key == toolchain::Override::Key::Version) line += ", version " + escape_controls(choice.value);
  line += " (from " + choice.origin() + ")";
  return {std::move(line), std::move((*active.chosen)->name), std::move(passed_over)};
}

// The program line of a resolved toolchain: a program that is this quillet itself is
// one that every forward refuses.
std::string program_line(const toolchain::ResolvedToolchain& resolved) {
  const Result<platform::FileIdentity> self = platform::executable_identity();
  if (!self) return resolved.cli_path + " (cannot tell whether it is this quillet: " + self.error().one_line() + ")";
  if (!check_not_this_program(resolved, *self)) {
    return resolved.cli_path +
           " (this quillet itself: a forward refuses it, as it would start quillet again without end)";
  }
  return resolved.cli_path + " (exists)";
}

// The index that an install or update without --index would read, and where it was
// named; it is not contacted, so show stays instant and works offline.
std::string index_line() {
  Result<install::IndexSetting> setting = install::index_setting(std::nullopt);
  if (!setting) {
    return "none set (name one with --index or " + std::string(install::kIndexVariable) + ")";
  }
  return url_without_password(setting->text) + " (from " + std::string(install::index_origin_text(setting->origin)) +
         ")";
}

// Whether indexes are checked, and against which keys: read from this installation
// only, like the index line.
void add_trust_lines(std::string& text, const std::string& root_dir) {
  Result<std::vector<install::TrustedKey>> trusted = install::trusted_keys(root_dir);
  if (!trusted) {
    add_line(text, "index signatures", "cannot be checked: " + trusted.error().one_line());
    return;
  }
  if (trusted->empty()) {
    add_line(text, "index signatures",
             "not signed: no key is trusted (an administrator places a publisher's key in " +
                 platform::path_join(root_dir, install::kTrustedKeysFolder) + ")");
    return;
  }
  add_line(text, "index signatures",
           trusted->size() == 1 ? std::string("checked: an index must be signed by the trusted key")
                                : "checked: an index must be signed by one of the " + std::to_string(trusted->size()) +
                                      " trusted keys");
  for (const install::TrustedKey& key : *trusted) {
    add_line(text, "trusted key", install::short_key_id(key.id) + ", " + key.source);
  }
}

// A newer quillet that a signed index named when a command last accepted one; the
// index is not read.
void add_newer_quillet_line(std::string& text, const std::string& root_dir, std::string_view version) {
  Result<install::IndexState> state = install::read_index_state(install::index_state_path(root_dir));
  if (!state) return;
  std::optional<std::string> newest;
  for (const auto& [id, accepted] : *state) {
    if (accepted.quillet && (!newest || semantic_version_less(*newest, *accepted.quillet))) newest = accepted.quillet;
  }
  if (!newest) return;
  if (std::optional<std::string> note = newer_quillet_note(version, *newest)) add_line(text, "newer quillet", *note);
}

}  // namespace

Status show_installation(const Installation& paths, std::string_view version, const Output& output) {
  std::string text;
  add_line(text, "quillet version", version);
  add_newer_quillet_line(text, paths.root_dir, version);
  add_line(text, "installation root", paths.root_dir);
  Result<config::ToolchainConfig> config = config::ToolchainConfig::load(paths.config_path);
  if (config) {
    add_line(text, "toolchains.json", paths.config_path);
    const Active active = active_toolchain(*config, paths.root_dir);
    for (const toolchain::PassedOver& file : active.passed_over) {
      add_line(text, "passed over", file.file + ": " + file.reason());
    }
    add_line(text, "active toolchain", active.line);
    std::string program = "none";
    if (active.name) {
      Result<toolchain::ResolvedToolchain> resolved =
          toolchain::resolve_toolchain(*config, *active.name, paths.root_dir);
      program = resolved ? program_line(*resolved) : "none: " + resolved.error().one_line();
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
  add_line(text, "release index", index_line());
  add_trust_lines(text, paths.root_dir);
  return output(platform::StdStream::Out, text);
}

}  // namespace quillet::commands
