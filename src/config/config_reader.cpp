#include "config/config_reader.h"

#include <string>
#include <utility>
#include <vector>

#include "config/json_reader.h"
#include "config/kind_reader.h"

namespace quillet::config {

namespace {

// The program's own keys are strict: a wrong type or a repeated key fails the
// load with its place. Everything else is kept as read.
class ConfigReader {
 public:
  explicit ConfigReader(std::string_view text) : json_(text) {}

  Result<ToolchainConfig> read() {
    ToolchainConfig config;
    if (!read_config(config) || !json_.expect_end_of_text()) {
      if (!missing_default_) return json_.error();
      // The line a hand edit deleted; "" is no default, which `toolchain default`
      // then sets without another edit.
      return json_.error().with_help(
          "add the line \"default_toolchain\": \"\", after the first \"{\" of toolchains.json, then set the "
          "default with `quillet toolchain default NAME`");
    }
    return config;
  }

 private:
  // Notes a key of the program's own; a second one is a fault.
  bool first_time(bool& seen, std::string_view key) {
    if (seen) return json_.fail_after_key("duplicate field `" + std::string(key) + "`");
    seen = true;
    return true;
  }

  // Walks the members of an object of the `expected` kind: `read_member` is called
  // with each key and reads the colon and the value (a key it keeps is copied
  // first: see JsonReader::next_key).
  template <class ReadMember>
  bool read_members(const char* expected, ReadMember read_member) {
    if (!json_.begin_object(expected)) return false;
    bool first = true;
    std::string_view key;
    while (true) {
      bool at_end = false;
      if (!json_.next_key(first, key, at_end)) return false;
      if (at_end) break;
      if (!read_member(key)) return false;
    }
    json_.end_object();
    return true;
  }

  bool read_config(ToolchainConfig& config) {
    bool has_default = false;
    bool has_toolchains = false;
    const bool read = read_members("struct ToolchainConfig", [&](std::string_view key) {
      if (key == "default_toolchain") {
        std::string name;
        if (!first_time(has_default, key) || !json_.expect_colon() || !json_.read_string(name, "a string")) {
          return false;
        }
        config.default_toolchain = ToolchainName(std::move(name));
        return true;
      }
      if (key == "toolchains") {
        return first_time(has_toolchains, key) && json_.expect_colon() && read_toolchains(config.toolchains);
      }
      std::string name(key);
      JsonValue value;
      if (!json_.expect_colon() || !json_.read_value(value)) return false;
      config.extra.insert_or_replace(std::move(name), std::move(value));
      return true;
    });
    if (!read) return false;
    if (!has_default) {
      missing_default_ = true;
      return json_.fail_here("missing field `default_toolchain`");
    }
    if (!has_toolchains) return json_.fail_here("missing field `toolchains`");
    return true;
  }

  bool read_toolchains(ToolchainMap& toolchains) {
    return read_members("a map", [&](std::string_view key) {
      ToolchainName name(std::string{key});
      Toolchain toolchain;
      if (!json_.expect_colon() || !read_toolchain(toolchain)) return false;
      toolchains.insert_or_replace(std::move(name), std::move(toolchain));
      return true;
    });
  }

  bool read_toolchain(Toolchain& toolchain) {
    bool has_command = false;
    bool has_env = false;
    bool has_description = false;
    kind_members_.clear();
    const bool read = read_members("struct Toolchain", [&](std::string_view key) {
      if (key == "command") {
        return first_time(has_command, key) && json_.expect_colon() &&
               json_.read_optional_string(toolchain.command, "a string");
      }
      if (key == "description") {
        return first_time(has_description, key) && json_.expect_colon() &&
               json_.read_optional_string(toolchain.description, "a string");
      }
      if (key == "env") return first_time(has_env, key) && json_.expect_colon() && read_env(toolchain.env);
      kind_members_.push_back(JsonMember{std::string(key), {}});
      return json_.expect_colon() && json_.read_value(kind_members_.back().value);
    });
    if (!read) return false;
    toolchain.kind = read_toolchain_kind(kind_members_);
    return true;
  }

  bool read_env(StringMap& env) {
    return read_members("a map", [&](std::string_view key) {
      std::string name(key);
      std::string value;
      if (!json_.expect_colon() || !json_.read_string(value, "a string")) return false;
      env.insert_or_replace(std::move(name), std::move(value));
      return true;
    });
  }

  JsonReader json_;
  bool missing_default_ = false;
  // The members of the toolchain being read that are left for its kind; kept
  // between toolchains to spare an allocation each.
  std::vector<JsonMember> kind_members_;
};

}  // namespace

Result<ToolchainConfig> parse_config(std::string_view text) { return ConfigReader(text).read(); }

}  // namespace quillet::config
