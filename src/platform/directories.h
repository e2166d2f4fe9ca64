// Directory operations: listing, creating, moving and deleting trees.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "support/result.h"

namespace quillet::platform {

struct DirectoryEntry {
  // The entry's name; nothing when it is not valid Unicode text.
  std::optional<std::string> name;
  // Whether the entry is a symbolic link, or on Windows any reparse point (a
  // junction, a mount point), as the listing itself tells, with no query of its own.
  bool is_link = false;
};

// The entries of a directory, "." and ".." left out, in the order the system gives.
Result<std::vector<DirectoryEntry>> list_directory(std::string_view path);

// Creates the directory and any missing parents; an existing directory is fine.
Status create_directories(std::string_view path);

// Moves a file or directory within one volume to a name that does not exist yet.
Status rename_path(std::string_view from, std::string_view to);

// Moves a directory within one volume to a name that does not exist yet, where it
// appears whole. On Windows a scanner that still reads a file inside (an antivirus
// checking what was just written) makes the move fail for moments, so it is tried
// again for about a second, as a save's rename is. An existing target is an error.
Status move_directory_into_place(std::string_view from, std::string_view to);

// Removes what lies at `path` unless it is a real directory: a file, or a symbolic
// link or junction whatever it leads to (a directory, nothing at all), goes as an
// entry of its own, never what a link leads to. Nothing there, or a real directory,
// is left alone and is success.
Status remove_unless_real_directory(std::string_view path);

// Deletes a directory with everything in it, as far as possible; the first failure
// is returned after the rest has been tried. A link or junction inside it goes as an
// entry of its own, never what it leads to, and a mount inside it (POSIX: another
// file system, or a bind mount) is not descended into, so its removal fails and what
// is mounted there stays.
Status remove_tree(std::string_view path);

// Whether `wanted` holds for the identity of the tree at `path` or of anything inside
// it, links taken as entries (a link's own identity, never its target's), and walked
// as remove_tree walks it: not into links or mounts. An entry that cannot be read is
// an error, since what it holds is unknown.
Result<bool> tree_holds(std::string_view path, const std::function<bool(const FileIdentity&)>& wanted);

}  // namespace quillet::platform
