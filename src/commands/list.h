// toolchain list: one line per configured toolchain, in file order, or the same as
// one JSON document.
#pragma once

#include <optional>
#include <string>

#include "commands/installation.h"
#include "commands/json_document.h"
#include "output/output.h"
#include "config/model.h"
#include "support/result.h"

namespace quillet::commands {

// Which entries a listing marks. With no override, the default is the active
// toolchain and is marked " (active)", as it always was; under an override the entry
// it chooses is " (active)" and the default " (default)".
struct ListingMarks {
  bool overridden = false;
  // The entry the override chooses; nothing when its choice names nothing.
  std::optional<config::ToolchainName> active;
};

// The listing of a configuration, every line ending in a newline.
std::string toolchain_listing(const config::ToolchainConfig& config, const ListingMarks& marks = {});

Status list_toolchains(const Installation& paths, const Output& output, OutputFormat format = OutputFormat::text);

// toolchain list --available: the channels of the release index (`index`, else the
// index in force) with their versions, then every version, newest first, with its
// targets; " (installed)" marks a version that toolchains/VERSION holds. Needs no
// toolchains.json.
Status list_available(const std::optional<std::string>& index, const Installation& paths, const Output& output,
                      OutputFormat format = OutputFormat::text);

}  // namespace quillet::commands
