// Path rules of this platform. Paths are UTF-8 text inside the program.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace quillet::platform {

// A toolchain's command-line program, relative to the toolchain's directory.
extern const std::string_view kToolchainProgram;

bool is_path_separator(char c);

// How this platform writes paths: drive letters, UNC names and "\" on Windows, one
// root and "/" on POSIX. Rules that turn paths into other text (file URLs) take the
// style as a parameter, so that both are tested on every platform.
enum class PathStyle { windows, posix };
extern const PathStyle kPathStyle;

// Whether no path of this platform can hold '"': true on Windows, where it is a
// reserved character of file names; a POSIX file name may hold any byte but '/' and
// NUL.
extern const bool kPathsNeverHoldQuotes;

// `base` joined with `rest`; an absolute `rest` replaces `base` (on Windows a
// rooted `rest` such as "\x" keeps only the drive of `base`).
std::string path_join(std::string_view base, std::string_view rest);

// The path without its last component; empty when there is none.
std::string path_parent(std::string_view path);

// The last component of the path.
std::string path_file_name(std::string_view path);

bool path_is_absolute(std::string_view path);

// The form of a file name under which this platform's file systems tell names apart:
// Windows ignores the case of letters (ASCII letters here; names compared this way
// are ASCII), POSIX compares bytes.
std::string file_name_key(std::string_view name);

// The form of a name (UTF-8) under which two names that could be one file in a
// folder that quillet fills are equal, letter case folded. Windows: each UTF-16
// unit upper-cased by the system's own table, the file system's rule, as NTFS
// compares names ("Handling Sorting in Your Applications" on learn.microsoft.com:
// CompareStringOrdinal with bIgnoreCase and LCMapStringEx's LCMAP_UPPERCASE follow
// it); no normalisation. Linux: the ASCII letters only. ext4 tells every name apart,
// and "\xC3\x84" and "\xC3\xA4" (Ä, ä) are two files wherever the Linux target is
// unpacked; the file systems that Linux mounts ignoring case agree on A-Z alone
// (vfat with utf8, CIFS by the server's rule, ext4's casefold by Unicode's), and
// refusing ASCII twins keeps an archive from depending on them.
std::string name_case_key(std::string_view name);

// The process's current directory, absolute.
Result<std::string> current_directory();

// Makes a path absolute against the current directory without touching the file
// system: "." and ".." are resolved lexically and links are not followed.
Result<std::string> absolute_path(std::string_view path);

}  // namespace quillet::platform
