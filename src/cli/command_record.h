// The parsed record of one of the program's own command lines.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "config/model.h"

namespace quillet::cli {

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

struct ToolchainCommand {
  struct Add {
    AddCommand subcommand;
    friend bool operator==(const Add&, const Add&) = default;
  };
  struct Remove {
    std::string name;
    friend bool operator==(const Remove&, const Remove&) = default;
  };
  struct Default {
    std::optional<std::string> name;
    friend bool operator==(const Default&, const Default&) = default;
  };
  struct List {
    friend bool operator==(const List&, const List&) = default;
  };
  struct Gc {
    friend bool operator==(const Gc&, const Gc&) = default;
  };
  std::variant<Add, Remove, Default, List, Gc> subcommand;
  friend bool operator==(const ToolchainCommand&, const ToolchainCommand&) = default;
};

struct DelphiCommand {
  struct Enable {
    friend bool operator==(const Enable&, const Enable&) = default;
  };
  struct Disable {
    friend bool operator==(const Disable&, const Disable&) = default;
  };
  struct List {
    friend bool operator==(const List&, const List&) = default;
  };
  struct Resolve {
    std::string version;
    std::string arch;
    std::optional<std::string> reg_key;
    friend bool operator==(const Resolve&, const Resolve&) = default;
  };
  std::variant<Enable, Disable, List, Resolve> subcommand;
  friend bool operator==(const DelphiCommand&, const DelphiCommand&) = default;
};

struct ShimCommand {
  struct Toolchain {
    ToolchainCommand subcommand;
    friend bool operator==(const Toolchain&, const Toolchain&) = default;
  };
  struct Which {
    std::optional<std::string> name;
    friend bool operator==(const Which&, const Which&) = default;
  };
  struct Delphi {
    DelphiCommand subcommand;
    friend bool operator==(const Delphi&, const Delphi&) = default;
  };
  std::variant<Toolchain, Which, Delphi> subcommand;
  friend bool operator==(const ShimCommand&, const ShimCommand&) = default;
};

struct ShimCli {
  ShimCommand subcommand;
  friend bool operator==(const ShimCli&, const ShimCli&) = default;
};

}  // namespace quillet::cli
