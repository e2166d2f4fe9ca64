// toolchain add managed|local|alias: creates an entry or updates the one of that
// name, and makes it the default when asked or when there is no usable default.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "commands/installation.h"
#include "output/output.h"
#include "config/model.h"
#include "support/result.h"

namespace quillet::commands {

struct AddCommand {
  struct Managed {
    std::string name;
    std::string channel;
    std::string version;
    std::optional<config::Arch> arch;
    bool pinned = false;
    std::optional<std::string> command;
    bool default_ = false;
    friend bool operator==(const Managed&, const Managed&) = default;
  };
  struct Local {
    std::string name;
    std::string path;
    std::optional<std::string> command;
    bool default_ = false;
    friend bool operator==(const Local&, const Local&) = default;
  };
  struct Alias {
    std::string name;
    std::string target;
    std::optional<std::string> command;
    bool default_ = false;
    friend bool operator==(const Alias&, const Alias&) = default;
  };
  std::variant<Managed, Local, Alias> subcommand;
  friend bool operator==(const AddCommand&, const AddCommand&) = default;
};

Status add_toolchain(const AddCommand& command, const Installation& paths, const Output& output);

}  // namespace quillet::commands
