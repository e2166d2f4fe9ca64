// What an archive's entries must be before any of them is written: names that are
// safe to write on Windows and Linux alike (an archive made on Linux may be unpacked
// on Windows, and a toolchain copied there), plain files and folders only, nothing
// encrypted, no method that cannot be read, and the toolchain's program present.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/zip_archive.h"
#include "support/result.h"

namespace quillet::install {

// Why a name cannot be written, as the end of a sentence that starts with the
// entry's name ("has a \"..\" component"); nothing when it can. A folder's name
// ends in one '/'. The rules are Windows' ("Naming Files, Paths, and Namespaces",
// learn.microsoft.com/windows/win32/fileio/naming-a-file) and zip slip's (a name
// that leaves the folder it is unpacked into), checked on every platform.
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
