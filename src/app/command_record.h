// The records of the program's own commands that the handlers' own types do not
// already give (`toolchain add` builds a commands::AddCommand).
#pragma once

#include <optional>
#include <string>

#include "commands/json_document.h"

namespace quillet::app {

struct RemoveToolchain {
  std::string name;
  friend bool operator==(const RemoveToolchain&, const RemoveToolchain&) = default;
};
struct DefaultToolchain {
  std::optional<std::string> name;
  friend bool operator==(const DefaultToolchain&, const DefaultToolchain&) = default;
};
struct ListToolchains {
  commands::OutputFormat format = commands::OutputFormat::text;
  bool available = false;
  std::optional<std::string> index;
  friend bool operator==(const ListToolchains&, const ListToolchains&) = default;
};
struct CollectGarbage {
  bool dry_run = false;
  friend bool operator==(const CollectGarbage&, const CollectGarbage&) = default;
};
struct ShowInstallation {
  commands::OutputFormat format = commands::OutputFormat::text;
  friend bool operator==(const ShowInstallation&, const ShowInstallation&) = default;
};
struct Which {
  std::optional<std::string> name;
  friend bool operator==(const Which&, const Which&) = default;
};
struct ShellCompletions {
  std::string shell;
  friend bool operator==(const ShellCompletions&, const ShellCompletions&) = default;
};
struct CompletionWords {
  std::string list;
  friend bool operator==(const CompletionWords&, const CompletionWords&) = default;
};
struct DelphiEnable {
  friend bool operator==(const DelphiEnable&, const DelphiEnable&) = default;
};
struct DelphiDisable {
  friend bool operator==(const DelphiDisable&, const DelphiDisable&) = default;
};
struct DelphiList {
  commands::OutputFormat format = commands::OutputFormat::text;
  friend bool operator==(const DelphiList&, const DelphiList&) = default;
};
struct DelphiResolve {
  std::string version;
  std::string arch;
  std::optional<std::string> reg_key;
  friend bool operator==(const DelphiResolve&, const DelphiResolve&) = default;
};

}  // namespace quillet::app
