// Where a toolchain keeps the files it adds to Delphi IDEs: the loader DLL that is
// registered as an expert, and the version-specific extension DLL it loads.
#pragma once

#include <string>
#include <string_view>

#include "delphi/versions.h"
#include "support/ordered_map.h"

namespace quillet::delphi {

// <toolchain dir>\<extensions dir>\<arch>\<file name>, the extensions directory being
// QUILLET_EXTENSIONS_DIR from `env` (relative to the toolchain directory, or
// absolute), else "delphi".
std::string extension_file_path(std::string_view toolchain_dir, const StringMap& env, IdeArch arch,
                                std::string_view file_name);

}  // namespace quillet::delphi
