#include "config/model.h"

#include <cstdint>
#include <cstring>

#include "support/text.h"

namespace quillet::config {

bool operator==(const ToolchainName& a, const ToolchainName& b) { return equals_ignoring_ascii_case(a.text_, b.text_); }

// Eight bytes at a time with ASCII capitals folded to small letters first, so that
// equal names hash alike: loading 10,000 toolchains hashes every name.
size_t ToolchainNameHash::operator()(const ToolchainName& name) const {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  const auto fold = [](uint64_t bytes) {
    // Per byte without carries: the low seven bits plus an offset set the high bit
    // from 'A' on, and from past 'Z' on; bytes of 0x80 and above stay as they are.
    const uint64_t low = bytes & ~kHigh;
    const uint64_t capital = (low + kOnes * (0x80 - 'A')) & ~(low + kOnes * (0x80 - 'Z' - 1)) & ~bytes & kHigh;
    return bytes | (capital >> 2);
  };
  const std::string& text = name.str();
  uint64_t hash = text.size() * kMultiplier;
  const auto add = [&](uint64_t bytes) {
    hash = (hash ^ fold(bytes)) * kMultiplier;
    hash ^= hash >> 32;
  };
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t bytes = 0;
    std::memcpy(&bytes, text.data() + i, 8);
    add(bytes);
  }
  if (i < text.size()) {
    uint64_t bytes = 0;
    std::memcpy(&bytes, text.data() + i, text.size() - i);
    add(bytes);
  }
  // A multiplication carries a byte's bits only upwards; the map's index takes the
  // low bits, so every bit is spread over all of them (MurmurHash3's finalizer).
  hash ^= hash >> 33;
  hash *= 0xFF51AFD7ED558CCDull;
  hash ^= hash >> 33;
  hash *= 0xC4CEB9FE1A85EC53ull;
  hash ^= hash >> 33;
  return static_cast<size_t>(hash);
}

std::string_view arch_text(Arch arch) { return arch == Arch::X64 ? "x64" : "arm64"; }

std::optional<Arch> arch_from_text(std::string_view text) {
  if (text == "x64") return Arch::X64;
  if (text == "arm64") return Arch::Arm64;
  return std::nullopt;
}

}  // namespace quillet::config
