// What an archive's entries must be before any of them is written: names that are
// safe to write on Windows and Linux alike (an archive made on Linux may be unpacked
// on Windows, and a toolchain copied there), plain files and folders only, nothing
// encrypted, no method that cannot be read, and the toolchain's program present.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/zip_archive.h"
#include "support/result.h"

namespace quillet::install {

// The most components and bytes an entry's name may have: far beyond any real
// toolchain (a deep node_modules tree has a few dozen components and some hundred
// bytes), so that what meets them is a hostile archive's tree, which would cost
// every later walk of the version (gc's search and deletion) time by its depth. The
// bytes are Linux's PATH_MAX, so that a name can be handed to a system call there,
// and since a byte of UTF-8 is never more than one UTF-16 unit, they leave the root
// more than 28,000 of the 32,767 units of a Windows extended-length path ("Maximum
// Path Length Limitation", learn.microsoft.com/windows/win32/fileio/maximum-file-path-limitation).
inline constexpr size_t kMaxEntryComponents = 128;
inline constexpr size_t kMaxEntryNameBytes = 4096;

// Why a name cannot be written, as the end of a sentence that starts with the
// entry's name ("has a \"..\" component"); nothing when it can. A folder's name
// ends in one '/'. The rules are Windows' ("Naming Files, Paths, and Namespaces",
// learn.microsoft.com/windows/win32/fileio/naming-a-file) and zip slip's (a name
// that leaves the folder it is unpacked into), checked on every platform, and the
// limits above.
std::optional<std::string> entry_name_problem(std::string_view name);

enum class EntryKind { File, Folder, Link, Other };

// What the entry is by its external attributes: the Unix file type when a Unix
// system made it (4.4.2.2 of APPNOTE.TXT), else the MS-DOS attributes, where a
// reparse point is a link; a name that ends in '/' is a folder.
EntryKind entry_kind(const ZipEntry& entry);

// Whether the Unix mode that a Unix system stored gives anyone execute permission.
bool entry_is_executable(const ZipEntry& entry);

// Success when every entry may be written, else an error that names the first entry
// refused and why: its name (entry_name_problem), its kind (only plain files and
// folders), encryption, a compression method other than stored or deflated, two
// names that would be one file (a file and a folder of one name; names that differ
// only in letter case as platform::name_case_key folds it) or a file that another
// entry takes for a folder. `required_file` (a name as stored) must be a
// file of the archive.
Status check_entries(const std::vector<ZipEntry>& entries, std::string_view required_file);

}  // namespace quillet::install
