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


  bool read_config(ToolchainConfig& config) {
    bool has_default = false;
    bool has_toolchains = false;
    const bool read = json_.read_members("struct ToolchainConfig", [&](std::string_view key) {
      if (key == "default_toolchain") {
        std::string name;
        if (!json_.first_time(has_default, key) || !json_.expect_colon() || !json_.read_string(name, "a string")) {
          return false;
        }
        config.default_toolchain = ToolchainName(std::move(name));
        return true;
      }
      if (key == "toolchains") {
        return json_.first_time(has_toolchains, key) && json_.expect_colon() && read_toolchains(config.toolchains);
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
    return json_.read_members("a map", [&](std::string_view key) {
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
    const bool read = json_.read_members("struct Toolchain", [&](std::string_view key) {
      if (key == "command") {
        return json_.first_time(has_command, key) && json_.expect_colon() &&
               json_.read_optional_string(toolchain.command, "a string");
      }
      if (key == "description") {
        return json_.first_time(has_description, key) && json_.expect_colon() &&
               json_.read_optional_string(toolchain.description, "a string");
      }
      if (key == "env") return json_.first_time(has_env, key) && json_.expect_colon() && read_env(toolchain.env);
      kind_members_.push_back(JsonMember{std::string(key), {}});
      return json_.expect_colon() && json_.read_value(kind_members_.back().value);
    });
    if (!read) return false;
    toolchain.kind = read_toolchain_kind(kind_members_);
    return true;
  }

  bool read_env(StringMap& env) {
    return json_.read_members("a map", [&](std::string_view key) {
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
