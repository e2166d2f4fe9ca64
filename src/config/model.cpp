#include "config/model.h"

namespace quillet::config {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool operator==(const ToolchainName& a, const ToolchainName& b) {
  if (a.text_.size() != b.text_.size()) return false;
  for (size_t i = 0; i < a.text_.size(); ++i) {
    if (ascii_lower(a.text_[i]) != ascii_lower(b.text_[i])) return false;
  }
  return true;
}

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
