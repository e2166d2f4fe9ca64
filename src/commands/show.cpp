/*
 * Gathers the facts of `toolchain show` once into a Report, then writes them as labelled lines or
 * as one JSON document. show_installation calls read_report, which loads toolchains.json, finds
 * the active toolchain, resolves its program, and then reads the index setting, the trusted keys
 * and the recorded index state. A failure on the way is kept in the Report as a problem text or an
 * empty value instead of ending the command, so the Status returned is that of the writing.
 * report_text and write_report_members take the same const Report, so a new fact belongs in Report
 * first and then in both.
 */
#include "commands/show.h"

#include <optional>
#include <string>
#include <vector>

#include "commands/first_use.h"
#include "commands/forward.h"
#include "commands/self_update.h"
#include "install/index_state.h"
#include "install/location.h"
#include "install/trusted_keys.h"
#include "platform/environment.h"
#include "platform/path.h"
#include "platform/process.h"
#include "support/semver.h"
#include "support/text.h"
#include "support/url.h"
#include "toolchain/choice.h"
#include "toolchain/resolve.h"

namespace quillet::commands {

namespace {

// The column at which values start, counted with the label's colon. "installation root" has 17
// characters, so its colon is followed by 19 - 17 - 1 = 1 space.
constexpr size_t kLabelWidth = 19;

// Some messages run over lines ("...not found.\nExpected path '...'"); here each
// value keeps to its own line, so that a script can read it by its label: a line
// break becomes a space, and any other control character, which a message may carry
// from a file or the environment, is written out.
void add_line(std::string& text, std::string_view label, std::string_view value) {
  text += label;
  text += ':';
  // The subtraction is unsigned: a label of 18 characters would leave no space, and one of 19
  // would wrap around to a huge count. A longer label needs a larger kLabelWidth.
  text.append(kLabelWidth - label.size() - 1, ' ');
  std::string folded(value);
  for (char& c : folded) {
    if (c == '\n') c = ' ';
  }
  text += escape_controls(folded);
  // Added after the escaping, so that the line break that ends the line is not itself escaped.
  text += '\n';
}

// A missing file is the ordinary state before the first toolchain is configured, so it is kept
// apart from one that exists but fails to load. In both states the Report's active toolchain and
// program stay empty.
enum class ConfigState { read, missing, unreadable };

// The toolchain that a command line run here reaches, and why.
struct Active {
  // The files the walk passed over.
  std::vector<toolchain::PassedOver> passed_over;
  // The toolchain's name; none when no toolchain is active.
  std::optional<std::string> name;
  // The choice that named it; none for the default.
  std::optional<toolchain::Override> choice;
  // Why the choice in force chooses nothing.
  std::optional<std::string> problem;
};

// A choice in force that fails does not fall back to the default toolchain: the result then
// carries a problem and no name. The default is used only when the search succeeds and finds no
// choice.
Active active_toolchain(const config::ToolchainConfig& config, const std::string& root_dir) {
  toolchain::ActiveChoice found = toolchain::find_chosen_toolchain(config, root_dir);
  // The passed-over files are taken before the outcome is looked at, so they are reported whether
  // the search failed, chose something or found nothing.
  Active active{std::move(found.passed_over), std::nullopt, std::nullopt, std::nullopt};
  // `chosen` is a Result around an optional: this tests whether the search failed, and the next
  // branch, one dereference deeper, whether it found a choice.
  if (!found.chosen) {
    active.problem = found.chosen.error().one_line();
  } else if (*found.chosen) {
    active.name = std::move((*found.chosen)->name);
    active.choice = std::move((*found.chosen)->choice);
  } else if (!config.default_toolchain.empty()) {
    // `choice` stays empty here, which is how active_line and active_source recognise the default.
    active.name = config.default_toolchain.str();
  }
  return active;
}

// The program of the active toolchain.
struct Program {
  // Set whenever the toolchain resolves, even if `problem` is set too because the comparison with
  // this quillet could not be made.
  std::optional<std::string> path;
  // Whether it is this quillet itself, which every forward refuses; none when that
  // cannot be told, or there is no program.
  std::optional<bool> is_this_quillet;
  // Why there is no program, or why whether it is this quillet cannot be told.
  std::optional<std::string> problem;
};

// Ends in one of three ways: no path and a problem; a path and a problem, with the comparison left
// open; or a path and the comparison's answer, without a problem. program_line depends on these
// combinations.
Program program_of(const config::ToolchainConfig& config, const std::string& name, const std::string& root_dir) {
  Result<toolchain::ResolvedToolchain> resolved = toolchain::resolve_toolchain(config, name, root_dir);
  if (!resolved) return {std::nullopt, std::nullopt, resolved.error().one_line()};
  const Result<platform::FileIdentity> self = platform::executable_identity();
  if (!self) return {resolved->cli_path, std::nullopt, self.error().one_line()};
  // check_not_this_program succeeds when the program is another one, hence the negation.
  return {resolved->cli_path, !check_not_this_program(*resolved, *self), std::nullopt};
}

// Everything show reports, read once and then written as text or as a document.
struct Report {
  ConfigState config_state = ConfigState::read;
  // Why toolchains.json cannot be read.
  std::optional<std::string> config_problem;
  // Empty both when the file was not loaded and when it names no default; config_state tells the
  // two apart.
  std::optional<std::string> default_toolchain;
  // Filled only when toolchains.json was loaded, and `program` only when a toolchain is active as
  // well.
  Active active;
  Program program;
  // The index that an install or update without --index would read, and where it
  // was named; it is not contacted, so show stays instant and works offline.
  std::optional<install::IndexSetting> index;
  // The variable's value as it was read. It is interpreted only when written, so a value that is
  // not understood can still be shown.
  std::optional<std::string> auto_install_value;
  // Whether indexes are checked, and against which keys: read from this
  // installation only, like the index.
  Result<std::vector<install::TrustedKey>> trusted = std::vector<install::TrustedKey>();
  // Kept even when no key is trusted, because the text then names this folder as the place for
  // one.
  std::string trusted_keys_folder;
  // The newest quillet that a signed index named, as the serials' state recorded it.
  std::optional<std::string> newest_quillet;
};

// The newest quillet that a signed index named when a command last accepted one; the
// index is not read.
std::optional<std::string> newest_named_quillet(const std::string& root_dir) {
  // A state that cannot be read counts as no newer quillet known, and the report goes on without
  // that line.
  Result<install::IndexState> state = install::read_index_state(install::index_state_path(root_dir));
  if (!state) return std::nullopt;
  std::optional<std::string> newest;
  for (const auto& [id, accepted] : *state) {
    // Compares as semantic versions, not as text: with 1.9.0 and 1.10.0 recorded for two indexes,
    // 1.10.0 wins. Entries that recorded no quillet are skipped.
    if (accepted.quillet && (!newest || semantic_version_less(*newest, *accepted.quillet))) newest = accepted.quillet;
  }
  return newest;
}

// Only the active toolchain and its program depend on toolchains.json. The index, the first-use
// setting and the keys are read in any case, so a broken configuration does not hide them.
Report read_report(const Installation& paths) {
  Report report;
  Result<config::ToolchainConfig> config = config::ToolchainConfig::load(paths.config_path);
  if (config) {
    if (!config->default_toolchain.empty()) report.default_toolchain = config->default_toolchain.str();
    report.active = active_toolchain(*config, paths.root_dir);
    if (report.active.name) report.program = program_of(*config, *report.active.name, paths.root_dir);
  } else if (config.error().is_not_found()) {
    report.config_state = ConfigState::missing;
  } else {
    report.config_state = ConfigState::unreadable;
    report.config_problem = config.error().one_line();
  }
  // nullopt stands for the absent --index option. An error leaves `index` empty, and the writers
  // then report none.
  if (Result<install::IndexSetting> setting = install::index_setting(std::nullopt)) report.index = std::move(*setting);
  report.auto_install_value = platform::environment_variable(kAutoInstallVariable);
  report.trusted = install::trusted_keys(paths.root_dir);
  report.trusted_keys_folder = platform::path_join(paths.root_dir, install::kTrustedKeysFolder);
  report.newest_quillet = newest_named_quillet(paths.root_dir);
  return report;
}

std::string active_line(const Report& report) {
  const Active& active = report.active;
  // Tested before the name, which is empty in this case too; otherwise the line would blame a
  // missing default for a choice that failed.
  if (active.problem) return "none: " + *active.problem;
  if (!active.name) return "none (no default toolchain is set)";
  if (!active.choice) return *active.name + " (the default)";
  std::string line = escape_controls(*active.name);
  // For a choice made by version, the line gives the version asked for beside the name it led to,
  // as in "NAME, version 1.4.0 (from ORIGIN)".
  if (active.choice->key == toolchain::Override::Key::Version) line += ", version " + escape_controls(active.choice->value);
  return line + " (from " + active.choice->origin() + ")";
}

std::string program_line(const Program& program) {
  // No path and no problem means that program_of was not called, since no toolchain is active.
  if (!program.path) return program.problem ? "none: " + *program.problem : "none";
  // This tests whether the answer is known, not what it is. program_of sets `problem` whenever it
  // returns a path without an answer, so the dereference below holds.
  if (!program.is_this_quillet) {
    return *program.path + " (cannot tell whether it is this quillet: " + *program.problem + ")";
  }
  if (*program.is_this_quillet) {
    return *program.path + " (this quillet itself: a forward refuses it, as it would start quillet again without end)";
  }
  return *program.path + " (exists)";
}

std::string index_line(const std::optional<install::IndexSetting>& index) {
  if (!index) return "none set (name one with --index or " + std::string(install::kIndexVariable) + ")";
  return index->shown();
}

// Keeps three cases apart: the keys cannot be read, there are none, or there is at least one. The
// first must not look like the second, which says that indexes are not signed.
void add_trust_lines(std::string& text, const Report& report) {
  if (!report.trusted) {
    add_line(text, "index signatures", "cannot be checked: " + report.trusted.error().one_line());
    return;
  }
  const std::vector<install::TrustedKey>& trusted = *report.trusted;
  if (trusted.empty()) {
    add_line(text, "index signatures",
             "not signed: no key is trusted (an administrator places a publisher's key in " +
                 report.trusted_keys_folder + ")");
    return;
  }
  add_line(text, "index signatures",
           trusted.size() == 1 ? std::string("checked: an index must be signed by the trusted key")
                               : "checked: an index must be signed by one of the " + std::to_string(trusted.size()) +
                                     " trusted keys");
  for (const install::TrustedKey& key : trusted) {
    // The text shortens the key's id; the JSON document writes `key.id` whole.
    add_line(text, "trusted key", install::short_key_id(key.id) + ", " + key.source);
  }
}

std::string report_text(const Report& report, const Installation& paths, std::string_view version) {
  std::string text;
  add_line(text, "quillet version", version);
  if (report.newest_quillet) {
    // The recorded version can be the running one or an older one, for instance after quillet
    // itself was updated. newer_quillet_note then returns nothing and the line is left out.
    if (std::optional<std::string> note = newer_quillet_note(version, *report.newest_quillet)) {
      add_line(text, "newer quillet", *note);
    }
  }
  add_line(text, "installation root", paths.root_dir);
  // Passed-over files are listed only for a configuration that was read, because the search for a
  // chosen toolchain runs only then. In the other two states the program line below reads "none".
  switch (report.config_state) {
    case ConfigState::read:
      add_line(text, "toolchains.json", paths.config_path);
      for (const toolchain::PassedOver& file : report.active.passed_over) {
        add_line(text, "passed over", file.file + ": " + file.reason());
      }
      add_line(text, "active toolchain", active_line(report));
      break;
    case ConfigState::missing:
      add_line(text, "toolchains.json", paths.config_path + " (does not exist yet: " + first_toolchain_advice() + ")");
      add_line(text, "active toolchain", "none (no toolchain is configured yet)");
      break;
    case ConfigState::unreadable:
      // read_report sets config_problem together with this state, so it can be dereferenced
      // untested.
      add_line(text, "toolchains.json", paths.config_path + " (cannot be read: " + *report.config_problem + ")");
      add_line(text, "active toolchain", "none (toolchains.json cannot be read)");
      break;
  }
  add_line(text, "program", program_line(report.program));
  add_line(text, "release index", index_line(report.index));
  add_line(text, "first-use install", auto_install_text(report.auto_install_value));
  add_trust_lines(text, report);
  return text;
}

std::string_view config_state_name(ConfigState state) {
  switch (state) {
    case ConfigState::read: return "read";
    case ConfigState::missing: return "missing";
    case ConfigState::unreadable: break;
  }
  return "unreadable";
}

// Where a choice in force comes from, as a script tells it apart.
std::optional<std::string> active_source(const Active& active) {
  // Without an active toolchain there is no source, even when a choice was made and failed;
  // active_problem carries the reason then.
  if (!active.name) return std::nullopt;
  if (!active.choice) return "default";
  // A choice that has no file was made by the environment variable, so the variable's name serves
  // as the source.
  if (active.choice->file.empty()) return std::string(toolchain::kToolchainVariable);
  return "file";
}

std::string index_source(install::IndexOrigin origin) {
  switch (origin) {
    case install::IndexOrigin::option: return "--index";
    case install::IndexOrigin::variable: return std::string(install::kIndexVariable);
    case install::IndexOrigin::built_in: break;
  }
  return "built-in";
}

// The keys are written in every state, so a script need not test whether a member exists. A
// missing single value goes through string_or_null or boolean_or_null, while the two lists become
// empty arrays.
void write_report_members(config::JsonWriter& json, const Report& report, const Installation& paths,
                          std::string_view version) {
  json.key("quillet_version");
  json.string(version);
  json.key("installation_root");
  json.string(paths.root_dir);
  json.key("config_file");
  json.string(paths.config_path);
  json.key("config_state");
  json.string(config_state_name(report.config_state));
  string_or_null(json, "config_problem", report.config_problem);
  string_or_null(json, "default_toolchain", report.default_toolchain);
  json.key("passed_over");
  json.begin_array();
  for (const toolchain::PassedOver& file : report.active.passed_over) {
    json.begin_object();
    json.key("file");
    json.string(file.file);
    json.key("owner");
    json.string(file.owner);
    json.end_object();
  }
  json.end_array();

  const Active& active = report.active;
  string_or_null(json, "active_toolchain", active.name);
  string_or_null(json, "active_source", active_source(active));
  // Null for the default and for a choice from the environment variable, neither of which has a
  // file.
  string_or_null(json, "active_file",
                 active.choice && !active.choice->file.empty() ? std::optional(active.choice->file) : std::nullopt);
  // Only a choice made by version has one; for a choice made by name the member is null, and
  // active_toolchain says it all.
  string_or_null(json, "chosen_version",
                 active.choice && active.choice->key == toolchain::Override::Key::Version
                     ? std::optional(active.choice->value)
                     : std::nullopt);
  string_or_null(json, "active_problem", active.problem);

  string_or_null(json, "program", report.program.path);
  boolean_or_null(json, "program_is_this_quillet", report.program.is_this_quillet);
  string_or_null(json, "program_problem", report.program.problem);

  string_or_null(json, "release_index",
                 report.index ? std::optional(url_without_password(report.index->text)) : std::nullopt);
  string_or_null(json, "release_index_source",
                 report.index ? std::optional(index_source(report.index->origin)) : std::nullopt);

  // The view points into `report`, which outlives this call. If the value is not understood,
  // auto_install is null and auto_install_problem says why, while auto_install_variable still
  // shows the value itself.
  const Result<bool> allowed = auto_install_allowed(
      report.auto_install_value ? std::optional<std::string_view>(*report.auto_install_value) : std::nullopt);
  boolean_or_null(json, "auto_install", allowed ? std::optional(*allowed) : std::nullopt);
  string_or_null(json, "auto_install_variable", report.auto_install_value);
  string_or_null(json, "auto_install_problem", allowed ? std::nullopt : std::optional(allowed.error().one_line()));

  // Has three values: true with at least one trusted key, false with none, and null when the keys
  // could not be read, with the reason in signatures_problem.
  boolean_or_null(json, "signatures_checked",
                  report.trusted ? std::optional(!report.trusted->empty()) : std::nullopt);
  string_or_null(json, "signatures_problem",
                 report.trusted ? std::nullopt : std::optional(report.trusted.error().one_line()));
  json.key("trusted_keys");
  json.begin_array();
  // After an error the array is still written, but empty; only signatures_problem tells that from
  // having no keys.
  if (report.trusted) {
    for (const install::TrustedKey& key : *report.trusted) {
      json.begin_object();
      json.key("id");
      json.string(key.id);
      json.key("source");
      json.string(key.source);
      json.end_object();
    }
  }
  json.end_array();
  json.key("trusted_keys_folder");
  json.string(report.trusted_keys_folder);
  // Uses the same test as the text, but writes the bare version instead of the sentence. A
  // recorded version that is not newer than the running one gives null.
  const bool newer = report.newest_quillet && newer_quillet_note(version, *report.newest_quillet);
  string_or_null(json, "newer_quillet", newer ? report.newest_quillet : std::nullopt);
}

}  // namespace

Status show_installation(const Installation& paths, std::string_view version, const Output& output,
                         OutputFormat format) {
  // Everything is read before the first byte is written, so both formats start from one finished
  // snapshot.
  const Report report = read_report(paths);
  if (format == OutputFormat::json) {
    return write_json_document(
        output, [&](config::JsonWriter& json) { write_report_members(json, report, paths, version); });
  }
  return output(platform::StdStream::Out, report_text(report, paths, version));
}

}  // namespace quillet::commands
