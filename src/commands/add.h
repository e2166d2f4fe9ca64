// toolchain add managed|local|alias: creates an entry or updates the one of that
// name, and makes it the default when asked or when there is no usable default.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// What saving an entry did, for the lines a command prints.
struct SavedEntry {
  bool updated = false;       // an entry of that name was there
  bool made_default = false;  // it became the default toolchain
};

// The change behind add_toolchain, under the configuration lock from the load to the
// save: the entry of `command` is added, or replaces the one of its name (keeping the
// old entry's keys that this program does not read, when the kind stays), and becomes
// the default when asked or when there is no usable default. `check_existing` sees an
// entry of that name first, as the configuration holds it now, and an error of it is
// returned with nothing saved.
Result<SavedEntry> save_entry(const AddCommand& command, const Installation& paths, const Output& output,
                              const std::function<Status(const config::Toolchain&)>& check_existing);

// The same change when `wanted`, asked of the configuration as it is under the lock,
// says so: false leaves the file as it is (another command added what the entry
// stands for meanwhile), and nothing is returned; an error of it is returned with
// nothing saved.
using EntryWanted = std::function<Result<bool>(const config::ToolchainConfig&)>;
Result<std::optional<SavedEntry>> save_entry_if(const AddCommand& command, const Installation& paths,
                                                const Output& output, const EntryWanted& wanted);

// The line that says that an entry became the default: "Set 'NAME' as default
// toolchain".
std::string default_line(std::string_view name);

}  // namespace quillet::commands
