// The toolchain configuration: the in-memory form of toolchains.json. Nothing the
// program does not understand is lost: unknown keys and entries of unknown kind are
// kept for writing back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/json_value.h"
#include "support/ordered_map.h"
#include "support/result.h"

namespace quillet::config {

// A toolchain name. Names compare equal ignoring ASCII letter case (all other bytes
// exactly); the spelling given is kept.
class ToolchainName {
 public:
  ToolchainName() = default;
  ToolchainName(std::string text) : text_(std::move(text)) {}
  ToolchainName(const char* text) : text_(text) {}

  const std::string& str() const { return text_; }
  bool empty() const { return text_.empty(); }

  friend bool operator==(const ToolchainName& a, const ToolchainName& b);

 private:
  std::string text_;
};

struct ToolchainNameHash {
  size_t operator()(const ToolchainName& name) const;
};

enum class Arch { X64, Arm64 };

std::string_view arch_text(Arch arch);
std::optional<Arch> arch_from_text(std::string_view text);

struct Managed {
  std::string channel;
  std::string version;
  std::optional<Arch> arch;
  bool pinned = false;
  JsonObject extra;
  friend bool operator==(const Managed&, const Managed&) = default;
};

struct Local {
  std::string path;
  JsonObject extra;
  friend bool operator==(const Local&, const Local&) = default;
};

struct Alias {
  std::string target;
  JsonObject extra;
  friend bool operator==(const Alias&, const Alias&) = default;
};

// An entry whose kind could not be read: every member other than "command", "env"
// and "description", "type" included, in file order. A repeated key is kept as
// often as it came: collapsed, a repeated "type" or field that made the entry
// unreadable would be gone, and once saved the entry would read as a known kind.
struct Unknown {
  std::vector<JsonMember> members;
  friend bool operator==(const Unknown&, const Unknown&) = default;
};

using ToolchainKind = std::variant<Managed, Local, Alias, Unknown>;

struct Toolchain {
  ToolchainKind kind;
  std::optional<std::string> command;
  StringMap env;
  std::optional<std::string> description;
  friend bool operator==(const Toolchain&, const Toolchain&) = default;
};

using ToolchainMap = OrderedMap<ToolchainName, Toolchain, ToolchainNameHash>;

struct ToolchainConfig {
  ToolchainName default_toolchain;
  ToolchainMap toolchains;
  JsonObject extra;

  // Reads and parses the file (errors carry "Failed to read config file: {path}" or
  // "Failed to parse config JSON: {path}" over their cause).
  static Result<ToolchainConfig> load(const std::string& path);

  // Replaces the file atomically with the whole configuration.
  Status save(const std::string& path) const;

  friend bool operator==(const ToolchainConfig&, const ToolchainConfig&) = default;
};

}  // namespace quillet::config
