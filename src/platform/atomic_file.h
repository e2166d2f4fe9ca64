// Replacing a file so that readers see the old content or the new, never a part:
// the new content goes to a fresh temporary file in the target's directory, is
// flushed to disk, and takes the target's place in one rename.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace quillet::platform {

// Writes `content` to a new temporary file in `directory` (an absolute path that
// exists) and renames it over `target`. On failure the target is untouched and no
// temporary file is left. On POSIX a target that is a symbolic link stays one: the
// file at the end of its links is replaced, in that file's directory; and the new
// file gets the old one's mode (and owner and group, where permitted). Errors:
//   creating:  "{os error} at path \"{temporary file}\"", or
//              "too many temporary files exist at path \"{directory}\"";
//   writing:   "{os error or 'failed to write whole buffer'} at path \"{temporary file}\"";
//   flushing:  the os error;
//   replacing: "failed to persist temporary file: {os error}" over the os error.
Status replace_file_atomically(const std::string& directory, const std::string& target, std::string_view content);

// The file that replace_file_atomically replaces when asked to replace `path`: on
// POSIX the end of its chain of symbolic links (a missing file ends the chain; a
// cycle is ELOOP), on Windows `path` itself, as the rename there replaces a link.
Result<std::string> replaced_file(std::string path);

// A temporary file name: ".tmp" and six characters from A-Z, a-z, 0-9.
bool is_temporary_file_name(std::string_view name);

// Deletes what saves killed halfway left in `directory`: the regular files whose
// name is a temporary file name, and nothing else (no link, no directory, no other
// name). Only a caller that holds the lock every save there takes may call it, since
// then no save is running and each such file is a leftover. A file that cannot be
// deleted stays: it takes nothing but its name from later saves.
void remove_temporary_files(const std::string& directory);

// "{message} at path \"{path}\"", the path with every backslash doubled.
std::string at_path(std::string_view message, std::string_view path);

namespace detail {

// The name for attempt `attempt` (0-based) of creating a temporary file; the
// generator is reseeded from the system's random source before the fourth attempt.
std::string temporary_file_name(unsigned attempt);

// Fills the buffer from the system's random source; false when there is none.
bool system_random(void* buffer, size_t size);

}  // namespace detail

}  // namespace quillet::platform
