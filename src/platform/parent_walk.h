// Looking for an entry of one name in a directory and in each of its parents, up to
// the root, from a directory of any depth.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform_os/parent_walk_state.h"
#include "support/result.h"

namespace quillet::platform {

class ParentWalk {
 public:
  // From the absolute directory `start_dir`; parents are taken lexically.
  explicit ParentWalk(std::string start_dir);

  // This level's directory.
  const std::string& dir() const { return dir_; }

  // Whether anything exists under `name` here, links followed: false where nothing
  // does, an error where the system cannot tell. One query, since a walk asks it at
  // every level.
  Result<bool> exists(std::string_view name);

  // The owner of the entry `name` here that the current user does not trust
  // (file_owner.h): of the entry itself, then of what a link leads to; nothing when
  // every owner is trusted or none is recorded.
  Result<std::optional<std::string>> untrusted_owner(std::string_view name);

  // The entry `name` here, read as read_file reads.
  Result<std::string> read(std::string_view name, uint64_t max_bytes);

  // Goes up to the parent; false at the root.
  bool up();

 private:
  std::string dir_;
  ParentWalkState state_;
};

}  // namespace quillet::platform
