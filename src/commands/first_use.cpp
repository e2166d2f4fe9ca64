#include "commands/first_use.h"

#include "install/location.h"
#include "platform/environment.h"
#include "support/text.h"
#include "support/url.h"

namespace quillet::commands {

namespace {

std::string shown_setting(const std::optional<std::string>& value) {
  if (!value) return std::string(kAutoInstallVariable) + " is not set";
  return std::string(kAutoInstallVariable) + "=" + escape_controls(*value);
}

// What the help proposes to install, for its sentence.
std::string installed_thing(const MissingVersion& missing) {
  switch (missing.kind) {
    case MissingVersion::Kind::entry: return "release " + missing.version + " of '" + missing.name + "'";
    case MissingVersion::Kind::version: return missing.version;
    case MissingVersion::Kind::channel: break;
  }
  return "'" + missing.name + "'";
}

// The sentence that names the command: a channel's only when the index has one of
// that name, which a help that reads no index cannot know. Without an index the
// command takes --index, and setting QUILLET_INDEX lets builds install themselves.
std::string command_sentence(const MissingVersion& missing, const std::string& command,
                             const std::optional<std::string>& index) {
  const bool channel = missing.kind == MissingVersion::Kind::channel;
  if (index) {
    if (channel) {
      return "if '" + missing.name + "' is a channel of the release index " + *index + ", `" + command +
             "` installs it (`quillet toolchain list --available` shows its channels)";
    }
    return "install " + installed_thing(missing) + " from the release index " + *index + " with `" + command + "`";
  }
  const std::string with_index = "`" + command + " --index LOCATION`";
  const std::string location = "LOCATION the release index's https:// URL or folder (set " +
                               std::string(install::kIndexVariable) +
                               " to it, and builds install what they need themselves)";
  if (channel) {
    return "if '" + missing.name + "' is a channel of a release index, " + with_index + " installs it, " + location;
  }
  return "install " + installed_thing(missing) + " with " + with_index + ", " + location;
}

}  // namespace

std::string install_command(const MissingVersion& missing) {
  std::string command = "quillet toolchain install ";
  switch (missing.kind) {
    case MissingVersion::Kind::version: return command + missing.version;
    case MissingVersion::Kind::channel: return command + missing.name;
    case MissingVersion::Kind::entry: break;
  }
  // A pinned entry keeps its version; one that follows its channel gets the channel's
  // current version, as an update would give it.
  const std::string& requested = missing.pinned ? missing.version : missing.channel;
  command += requested;
  if (missing.name != requested) command += " --name " + missing.name;
  if (missing.arch != config::Arch::X64) command += " --arch " + std::string(config::arch_text(missing.arch));
  return command;
}

Result<bool> auto_install_allowed(std::optional<std::string_view> value) {
  if (!value || value->empty() || *value == "1") return true;
  if (*value == "0") return false;
  return Error(std::string(kAutoInstallVariable) + " is \"" + escape_controls(*value) + "\", neither 0 nor 1")
      .with_help("set it to 0 to keep builds from installing the toolchains they need, or to 1 (or unset it) to "
                 "let them");
}

Result<bool> auto_install_allowed() {
  const std::optional<std::string> value = platform::environment_variable(kAutoInstallVariable);
  return auto_install_allowed(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

std::string auto_install_text(const std::optional<std::string>& value) {
  const Result<bool> allowed = auto_install_allowed(value ? std::optional<std::string_view>(*value) : std::nullopt);
  if (!allowed) return "cannot be read: " + allowed.error().one_line();
  return (*allowed ? "on (" : "off (") + shown_setting(value) + ")";
}

std::string install_help(const MissingVersion& missing, NoInstall why, const std::optional<std::string>& index) {
  const std::string sentence = command_sentence(missing, install_command(missing), index);
  std::string line;
  switch (why) {
    case NoInstall::not_asked:
      line = sentence;
      break;
    case NoInstall::switched_off:
      line = std::string(kAutoInstallVariable) + "=0 keeps builds from installing: " + sentence;
      break;
    case NoInstall::passed_over:
      line = "builds install nothing while a toolchain file is passed over: " + sentence;
      break;
    case NoInstall::alias:
      line = "an alias leads to '" + missing.name + "', and builds install only for a managed toolchain named "
             "itself: " + sentence;
      break;
    case NoInstall::damaged:
      line = "an install does not unpack over that folder: move it away, then " + sentence;
      break;
    case NoInstall::no_index:
      line = "no release index is set: " + sentence;
      break;
  }
  if (!missing.change_instead.empty()) line += ", or change " + missing.change_instead;
  return line;
}

Error with_no_such_channel(Error error, const MissingVersion& missing) {
  const std::optional<std::string> index = shown_index_setting();
  return std::move(error).with_help_line("the release index" + (index ? " " + *index : std::string()) +
                                        " has no channel '" + missing.name +
                                        "' either (`quillet toolchain list --available` shows its channels)");
}

std::optional<std::string> shown_index_setting() {
  Result<install::IndexSetting> setting = install::index_setting(std::nullopt);
  if (!setting) return std::nullopt;
  return setting->shown();
}

std::string first_toolchain_advice() {
  if (const std::optional<std::string> index = shown_index_setting()) {
    return "install one from the release index " + *index +
           " with `quillet toolchain install CHANNEL` (`quillet toolchain list --available` shows its channels), "
           "or add one that is unpacked with `quillet toolchain add local NAME --path DIR --default`";
  }
  return "add one that is unpacked with `quillet toolchain add local NAME --path DIR --default`, or install one "
         "from a release index with `quillet toolchain install CHANNEL --index LOCATION` (set " +
         std::string(install::kIndexVariable) + " to it to keep it)";
}

}  // namespace quillet::commands
