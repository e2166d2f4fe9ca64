// The first words of the program's own command lines: the names and aliases of the
// commands right below the root. The table's rows take their words from here, and
// classification reads only this list, so that a forwarded command line never builds
// the table with its help texts (most of what forwarding used to execute).
#pragma once

#include <array>
#include <string_view>

namespace quillet::app::words {

inline constexpr std::string_view kToolchain = "toolchain";
inline constexpr std::string_view kToolchainAlias = "tc";
inline constexpr std::string_view kWhich = "which";
inline constexpr std::string_view kDelphi = "delphi";

// Every one of them; a table test holds this list equal to the root's commands.
inline constexpr std::array kOwnCommandWords{kToolchain, kToolchainAlias, kWhich, kDelphi};

}  // namespace quillet::app::words
