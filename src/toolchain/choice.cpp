#include "toolchain/choice.h"

#include <utility>

#include "config/config_reader.h"
#include "config/json_reader.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path.h"

namespace quillet::toolchain {

namespace {

// A choice is a few dozen bytes; anything near this is not a toolchain file.
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 20;

constexpr std::string_view kFileFormat = R"(the file holds one of {"toolchain": "NAME"} and {"version": "VERSION"})";

std::string read_failure(const std::string& path) { return "Failed to read toolchain file: " + path; }
std::string parse_failure(const std::string& path) { return "Failed to parse toolchain file: " + path; }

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
  return "the file " + file;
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

Result<std::optional<Override>> find_toolchain_file(const std::string& start_dir) {
  // One attribute query per level while nothing is found: the walk runs on every
  // forward, from directories of any depth and on network drives.
  std::string dir = start_dir;
  while (!dir.empty()) {
    const std::string path = platform::path_join(dir, kToolchainFileName);
    Result<bool> exists = platform::path_exists(path);
    if (!exists) return std::move(exists).error().context(read_failure(path));
    if (*exists) {
      Result<std::string> bytes = platform::read_file(path, kMaxFileBytes);
      if (bytes) {
        Result<Override> choice = parse_toolchain_file(*bytes, path);
        if (!choice) return std::move(choice).error();
        return std::optional<Override>(std::move(*choice));
      }
      // Gone since it was seen, or a link to nothing: as if it had never been there.
      if (!bytes.error().is_not_found()) return std::move(bytes).error().context(read_failure(path));
    }
    std::string parent = platform::path_parent(dir);
    if (parent == dir) break;
    dir = std::move(parent);
  }
  return std::optional<Override>();
}

Result<std::optional<Override>> find_override() {
  std::optional<std::string> named = platform::environment_variable(kToolchainVariable);
  if (named && !named->empty()) return std::optional<Override>(Override{Override::Key::Toolchain, std::move(*named), ""});
  Result<std::string> current = platform::current_directory();
  if (!current) {
    // A directory deleted under the shell: no file can be looked for, and quietly
    // taking the default could build with the wrong toolchain.
    return std::move(current).error().context("Cannot look for " + std::string(kToolchainFileName) +
                                              ": the current directory is unknown");
  }
  return find_toolchain_file(*current);
}

Result<std::string> chosen_name(const config::ToolchainConfig& config, const Override& choice) {
  const std::string help_tail = choice.file.empty() ? "or change the variable" : "or change the file";
  if (choice.key == Override::Key::Toolchain) {
    if (config.toolchains.contains(config::ToolchainName(choice.value))) return choice.value;
    return Error("Missing toolchain '" + choice.value + "', named by " + choice.origin())
        .with_help("`quillet toolchain list` shows the configured toolchains; add this one with `quillet toolchain "
                   "add local " + choice.value + " --path DIR`, " + help_tail);
  }
  for (const auto& [name, toolchain] : config.toolchains) {
    const auto* managed = std::get_if<config::Managed>(&toolchain.kind);
    if (managed != nullptr && managed->version == choice.value) return name.str();
  }
  return Error("Missing managed toolchain of version '" + choice.value + "', asked for by " + choice.origin())
      .with_help("`quillet toolchain list` shows the configured toolchains and their versions; add one with "
                 "`quillet toolchain add managed NAME --channel CHANNEL --version " + choice.value + "`, " +
                 help_tail);
}

Result<std::optional<ChosenToolchain>> find_chosen_toolchain(const config::ToolchainConfig& config) {
  Result<std::optional<Override>> choice = find_override();
  if (!choice) return std::move(choice).error();
  if (!*choice) return std::optional<ChosenToolchain>();
  Result<std::string> name = chosen_name(config, **choice);
  if (!name) return std::move(name).error();
  return std::optional<ChosenToolchain>(ChosenToolchain{std::move(**choice), std::move(*name)});
}

}  // namespace quillet::toolchain
