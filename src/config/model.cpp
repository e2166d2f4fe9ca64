#include "config/model.h"

#include "support/text.h"

namespace quillet::config {

bool operator==(const ToolchainName& a, const ToolchainName& b) { return equals_ignoring_ascii_case(a.text_, b.text_); }

size_t ToolchainNameHash::operator()(const ToolchainName& name) const {
  // FNV-1a over the lower-cased bytes, so that equal names hash alike.
  uint64_t hash = 14695981039346656037ull;
  for (char c : name.str()) {
    hash ^= static_cast<unsigned char>(ascii_lower(c));
    hash *= 1099511628211ull;
  }
  return static_cast<size_t>(hash);
}

std::string_view arch_text(Arch arch) { return arch == Arch::X64 ? "x64" : "arm64"; }

std::optional<Arch> arch_from_text(std::string_view text) {
  if (text == "x64") return Arch::X64;
  if (text == "arm64") return Arch::Arm64;
  return std::nullopt;
}

}  // namespace quillet::config
