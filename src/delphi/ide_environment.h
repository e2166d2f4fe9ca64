// The environment that the Quillet loader DLL inside a Delphi IDE asks for: the IDE's
// registry environment (under an alternative registry key only), the default
// toolchain's env entries, and the variables computed here, among them the path of
// the version-specific extension DLL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "support/ordered_map.h"
#include "support/result.h"
#include "toolchain/resolve.h"

namespace quillet::delphi {

// The dot-separated parts of a bds.exe file version, each an unsigned 16-bit number.
Result<std::vector<uint16_t>> parse_file_version(std::string_view version);

// The variable set for an IDE of file version `version` and architecture `arch`
// ("x86" or "x64"), run with `bds.exe -r<reg_key>` when `reg_key` is given.
// `shim_path` is this program's executable, when known.
Result<StringMap> resolve_ide_environment(const platform::Registry& registry,
                                          const toolchain::ResolvedToolchain& toolchain, std::string_view version,
                                          std::string_view arch, const std::optional<std::string>& reg_key,
                                          const std::optional<std::string>& shim_path);

// NAME=VALUE lines in map order.
std::string format_variables(const StringMap& variables);

}  // namespace quillet::delphi
