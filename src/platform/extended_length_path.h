// The extended-length form of Windows paths, as a pure function so that it is tested
// on every platform. The Win32 file functions refuse paths longer than MAX_PATH (260)
// unless the system has opted in to long paths, but take up to 32,767 characters in
// the "\\?\" form, which they pass on without normalising it ("Maximum Path Length
// Limitation", learn.microsoft.com/windows/win32/fileio/maximum-file-path-limitation).
#pragma once

#include <string>
#include <string_view>

namespace quillet::platform {

// A fully qualified path in its extended-length form: "C:\a" becomes "\\?\C:\a" and
// "\\server\share\a" becomes "\\?\UNC\server\share\a". Since that form is not
// normalised, this does what normalisation would: "/" becomes "\", runs of separators
// become one, "." is dropped and ".." removes the segment before it (never the drive
// or the share). A name that ends in "." or " " is kept as it is, where Win32 path
// parsing would trim it and name another file: the program's paths are made of
// names that the system gave (its own location, directory listings), which are
// exact. Left unchanged: device paths ("\\?\", "\\.\"), paths that are not fully
// qualified ("a\b", "\a", "C:a"), and a UNC path without a share.
std::string extended_length_path(std::string_view path);

}  // namespace quillet::platform
