#include "toolchain/choice.h"

#include <utility>

#include "config/config_reader.h"
#include "config/json_reader.h"
#include "platform/environment.h"
#include "platform/file_owner.h"
#include "platform/files.h"
#include "platform/parent_walk.h"
#include "platform/path.h"
#include "support/text.h"
#include "toolchain/resolve.h"

namespace quillet::toolchain {

namespace {

// A choice is a few dozen bytes; anything near this is not a toolchain file.
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 20;

constexpr std::string_view kFileFormat = R"(the file holds one of {"toolchain": "NAME"} and {"version": "VERSION"})";

std::string read_failure(const std::string& path) { return "Failed to read toolchain file: " + escape_controls(path); }
std::string parse_failure(const std::string& path) {
  return "Failed to parse toolchain file: " + escape_controls(path);
}

// Reads the object's members; false once the reader has failed.
bool read_choice(config::JsonReader& json, std::optional<std::string>& toolchain,
                 std::optional<std::string>& version) {
  if (!json.begin_object("a toolchain file object")) return false;
  bool first = true;
  std::string_view key;
  while (true) {
    bool at_end = false;
    if (!json.next_key(first, key, at_end)) return false;
    if (at_end) break;
    std::optional<std::string>* field = key == "toolchain" ? &toolchain : key == "version" ? &version : nullptr;
    if (field != nullptr && field->has_value()) return json.fail_after_key("duplicate field `" + std::string(key) + "`");
    if (!json.expect_colon()) return false;
    if (field == nullptr) {
      config::JsonValue ignored;
      if (!json.read_value(ignored)) return false;
      continue;
    }
    std::string value;
    if (!json.read_string(value, "a string")) return false;
    *field = std::move(value);
  }
  json.end_object();
  if (!toolchain && !version) return json.fail_here("missing field `toolchain` or `version`");
  if (toolchain && version) return json.fail_here("fields `toolchain` and `version` both given; keep one");
  return json.expect_end_of_text();
}

}  // namespace

std::string Override::origin() const {
  if (file.empty()) return "the environment variable " + std::string(kToolchainVariable);
  return "the file " + escape_controls(file);
}

std::string PassedOver::reason() const {
  return "its owner (" + escape_controls(owner) + ") is neither you nor " + std::string(platform::kSystemOwnersText) +
         ", so it is not read";
}

Error with_passed_over(Error error, const std::vector<PassedOver>& passed_over) {
  for (const PassedOver& file : passed_over) {
    error = std::move(error).with_help_line("the file " + escape_controls(file.file) + " was passed over: " +
                                            file.reason());
  }
  return error;
}

Result<Override> parse_toolchain_file(std::string_view bytes, const std::string& path) {
  Result<std::string_view> text = config::json_text(bytes, kToolchainFileName);
  if (!text) return std::move(text).error().context(read_failure(path));
  config::JsonReader json(*text);
  std::optional<std::string> toolchain;
  std::optional<std::string> version;
  if (!read_choice(json, toolchain, version)) {
    Error error = json.error().context(parse_failure(path));
    if (error.help()) return error;
    return std::move(error).with_help(std::string(kFileFormat));
  }
  if (toolchain) return Override{Override::Key::Toolchain, std::move(*toolchain), path};
  return Override{Override::Key::Version, std::move(*version), path};
}

FoundChoice find_toolchain_file(const std::string& start_dir) {
  // One attribute query per level while nothing is found: the walk runs on every
  // forward, from directories of any depth and on network drives. Ownership is asked
  // only of what is there.
  FoundChoice found;
  platform::ParentWalk walk(start_dir);
  do {
    const std::string path = platform::path_join(walk.dir(), kToolchainFileName);
    Result<bool> exists = walk.exists(kToolchainFileName);
    if (!exists) {
      found.choice = std::move(exists).error().context(read_failure(path));
      return found;
    }
    if (!*exists) continue;
    Result<std::optional<std::string>> untrusted = walk.untrusted_owner(kToolchainFileName);
    if (untrusted && *untrusted) {
      found.passed_over.push_back(PassedOver{path, std::move(**untrusted)});
      continue;
    }
    Result<std::string> bytes = untrusted ? walk.read(kToolchainFileName, kMaxFileBytes)
                                          : Result<std::string>(std::move(untrusted).error());
    if (bytes) {
      Result<Override> choice = parse_toolchain_file(*bytes, path);
      if (!choice) {
        found.choice = std::move(choice).error();
      } else {
        found.choice = std::optional<Override>(std::move(*choice));
      }
      return found;
    }
    // Gone since it was seen, or a link to nothing: as if it had never been there.
    if (!bytes.error().is_not_found()) {
      found.choice = std::move(bytes).error().context(read_failure(path));
      return found;
    }
  } while (walk.up());
  return found;
}

FoundChoice find_override() {
  std::optional<std::string> named = platform::environment_variable(kToolchainVariable);
  if (named && !named->empty()) {
    return FoundChoice{{}, std::optional<Override>(Override{Override::Key::Toolchain, std::move(*named), ""})};
  }
  Result<std::string> current = platform::current_directory();
  if (!current) {
    // A directory deleted under the shell: no file can be looked for, and quietly
    // taking the default could build with the wrong toolchain.
    return FoundChoice{{}, std::move(current).error().context("Cannot look for " + std::string(kToolchainFileName) +
                                                              ": the current directory is unknown")};
  }
  return find_toolchain_file(*current);
}

namespace {

std::string_view trim_spaces(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Where the value has spaces that a name or version never needs: "starts", "ends",
// "starts and ends", or nothing.
std::string_view stray_spaces(std::string_view value) {
  const bool starts = value.starts_with(' ');
  const bool ends = value.ends_with(' ');
  if (starts && ends) return "starts and ends";
  if (starts) return "starts";
  if (ends) return "ends";
  return {};
}

// The error for a value that picks nothing, with what is wrong with the value itself
// when something is.
Error nothing_chosen(const Override& choice, std::string message, std::string help) {
  const bool variable = choice.file.empty();
  const std::string_view what = choice.key == Override::Key::Toolchain ? "name" : "version";
  if (choice.value.empty()) {
    return Error("The toolchain " + std::string(what) + " in " + choice.origin() + " is empty")
        .with_help(choice.key == Override::Key::Toolchain
                       ? "`quillet toolchain list` shows the configured toolchains; write one of their names there"
                       : "`quillet toolchain list` shows the configured toolchains and their versions; write one of "
                         "those versions there");
  }
  const std::string_view spaces = stray_spaces(choice.value);
  if (spaces.empty()) return Error(std::move(message)).with_help(std::move(help));
  message += ": the " + std::string(what) + " " + std::string(spaces) + " with a space";
  const std::string_view trimmed = trim_spaces(choice.value);
  const std::string shown = is_proposable(trimmed) ? std::string(trimmed) : "NAME";
  if (variable) {
    // `set QUILLET_TOOLCHAIN=nightly & quillet build` sets "nightly ": cmd takes the
    // value up to the `&`, the space before it included.
    help = "in cmd, `set " + std::string(kToolchainVariable) + "=" + shown +
           " & ...` keeps the space before `&` in the value; write `set \"" + std::string(kToolchainVariable) + "=" +
           shown + "\"` instead";
  } else {
    help = "remove the spaces around the " + std::string(what) + " in the file";
  }
  return Error(std::move(message)).with_help(std::move(help));
}

}  // namespace

Result<std::string> chosen_name(const config::ToolchainConfig& config, const Override& choice) {
  const std::string help_tail = choice.file.empty() ? "or change the variable" : "or change the file";
  const std::string value = escape_controls(choice.value);
  if (choice.key == Override::Key::Toolchain) {
    if (config.toolchains.contains(config::ToolchainName(choice.value))) return choice.value;
    const std::string name = is_proposable(choice.value) ? choice.value : "NAME";
    return nothing_chosen(choice, "Missing toolchain '" + value + "', named by " + choice.origin(),
                          "`quillet toolchain list` shows the configured toolchains; add this one with `quillet "
                          "toolchain add local " + name + " --path DIR`, " + help_tail);
  }
  for (const auto& [name, toolchain] : config.toolchains) {
    const auto* managed = std::get_if<config::Managed>(&toolchain.kind);
    if (managed != nullptr && managed->version == choice.value) return name.str();
  }
  return nothing_chosen(choice,
                        "Missing managed toolchain of version '" + value + "', asked for by " + choice.origin(),
                        "`quillet toolchain list` shows the configured toolchains and their versions");
}

Status check_file_may_choose(const config::ToolchainConfig& config, const ChosenToolchain& chosen,
                             const std::string& root_dir) {
  if (chosen.choice.file.empty()) return Status::success();
  // Where the program cannot be found, resolution says so in its own words.
  const Result<JoinedProgram> program = joined_program_path(config, chosen.name, root_dir);
  if (!program || platform::path_is_absolute(program->path)) return Status::success();
  const std::string end = is_proposable(program->end_name) ? program->end_name : "NAME";
  return Error("Toolchain '" + escape_controls(chosen.name) + "', chosen by " + chosen.choice.origin() +
               ", is not run: its program's path '" + escape_controls(program->path) +
               "' is relative, so the current directory decides which program that is")
      .with_help("a project's file chooses among your toolchains and never runs a program that the project holds\n"
                 "register '" + escape_controls(program->end_name) +
                 "' by an absolute path to use it here: `quillet toolchain add local " + end +
                 " --path ABSOLUTE_DIR`");
}

ActiveChoice find_chosen_toolchain(const config::ToolchainConfig& config, const std::string& root_dir) {
  FoundChoice found = find_override();
  ActiveChoice active{std::move(found.passed_over), std::optional<ChosenToolchain>(), std::nullopt};
  const auto refused = [&](Error error) {
    active.chosen = with_passed_over(std::move(error), active.passed_over);
    return std::move(active);
  };
  if (!found.choice) return refused(std::move(found.choice).error());
  if (!*found.choice) return active;
  Result<std::string> name = chosen_name(config, **found.choice);
  if (!name) {
    active.unmatched = **found.choice;
    return refused(std::move(name).error());
  }
  ChosenToolchain chosen{std::move(**found.choice), std::move(*name)};
  if (Status allowed = check_file_may_choose(config, chosen, root_dir); !allowed) {
    return refused(std::move(allowed).error());
  }
  active.chosen = std::optional<ChosenToolchain>(std::move(chosen));
  return active;
}

}  // namespace quillet::toolchain
