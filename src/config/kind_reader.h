// The kind of a toolchain entry, decided from the members that are not the
// entry's own ("command", "env", "description"). Reading a kind never fails: an
// entry that does not read as Managed, Local or Alias is kept whole as Unknown, so
// that a file written by a newer program, or edited by hand, survives a round trip.
#pragma once

#include <string>
#include <vector>

#include "config/json_value.h"
#include "config/model.h"

namespace quillet::config {

// `members` in file order, repeated keys included; they are moved from.
ToolchainKind read_toolchain_kind(std::vector<JsonMember>& members);

}  // namespace quillet::config
