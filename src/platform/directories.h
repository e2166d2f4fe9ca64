// Directory operations: listing, creating, moving and deleting trees.
#pragma once

#include <functional>
#include <memory>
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
  // Whether it is a directory itself (a link to one is a link), as the listing tells.
  bool is_directory = false;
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
// is returned after the rest has been tried. What lies at `path` itself, and every
// link or junction inside it, goes as an entry of its own, never what it leads to,
// and a mount inside it (POSIX: another file system, or a bind mount) is not
// descended into, so its removal fails and what is mounted there stays. The walk
// holds one directory open at a time and keeps its way back on the heap, so neither
// the tree's depth nor a path length limits it.
Status remove_tree(std::string_view path);

// Whether `wanted` holds for the identity of the tree at `path` or of anything inside
// it, links taken as entries (a link's own identity, never its target's), and walked
// as remove_tree walks it: not into links or mounts. An entry that cannot be read is
// an error, since what it holds is unknown.
Result<bool> tree_holds(std::string_view path, const std::function<bool(const FileIdentity&)>& wanted);

// What stands where a directory is wanted, asked of the entry itself.
enum class Standing {
  directory,
  // A symbolic link; on Windows any reparse point: a junction, or a volume mounted
  // in a folder, which Windows tells apart only by the reparse data.
  link,
  // POSIX: the root of another file system, or a bind mount of a directory that
  // lives elsewhere.
  mount,
  // A file, a pipe, a device.
  other,
};

struct OpenedDirectory;

// A directory that was no link (and, as the child of another, no mount) when it was
// opened, held open so that what is listed and removed in it is listed and removed
// there, whatever takes its name since: on POSIX every call is made relative to its
// descriptor (openat(2), unlinkat(2)); on Windows its handle, which shares no delete
// access, keeps it from being renamed, replaced or removed while it is held
// ("Creating and Opening Files", learn.microsoft.com/windows/win32/fileio/creating-and-opening-files).
// quillet deletes in a folder of its own making (toolchains/.incoming) only through
// one of these, so that a link someone put there leads no deletion to files of theirs.
class RealDirectory {
 public:
  // Opens the directory at `path`. Only its last component is checked: the way to
  // it is the caller's (an installation root may well lie under a link). A mount at
  // `path` is a directory here (a disk mounted where the toolchains go). Nothing at
  // `path` is the not-found error.
  static Result<OpenedDirectory> open(const std::string& path);

  RealDirectory(RealDirectory&&) noexcept;
  RealDirectory& operator=(RealDirectory&&) noexcept;
  ~RealDirectory();

  const std::string& path() const { return path_; }

  // Opens the entry `name` of this directory, which must be neither a link nor a
  // mount; `create` makes it first when nothing has the name. Nothing of the name
  // (without `create`) is the not-found error.
  Result<OpenedDirectory> open_child(std::string_view name, bool create) const;

  // The entries of the directory, as list_directory gives them.
  Result<std::vector<DirectoryEntry>> list() const;

  // Deletes the entry `name` of this directory as remove_tree deletes a path.
  Status remove_tree(std::string_view name) const;

  // What the system holds open, of each platform's own making: only open and
  // open_child make one.
  struct Handle;
  RealDirectory(std::string path, std::unique_ptr<Handle> handle);

 private:
  std::string path_;
  std::unique_ptr<Handle> handle_;
};

// The answer of opening a directory as itself: what stood at its place, and the
// directory when that was one.
struct OpenedDirectory {
  Standing standing = Standing::other;
  std::optional<RealDirectory> directory;
};

}  // namespace quillet::platform
