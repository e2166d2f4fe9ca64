#include "support/base64.h"

#include <algorithm>

namespace quillet {

namespace {

// The value of one character of the standard alphabet (RFC 4648 table 1), or -1.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::vector<uint8_t>> bytes_from_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    // "xx==" carries one byte, "xxx=" two; padding ends the text.
    const size_t padding = !last ? 0 : text[at + 2] == '=' ? (text[at + 3] == '=' ? 2 : 3) : text[at + 3] == '=';
    if (padding == 3) return std::nullopt;
    uint32_t group = 0;
    for (size_t i = 0; i < 4 - padding; ++i) {
      const int value = sextet(text[at + i]);
      if (value < 0) return std::nullopt;
      group = group << 6 | static_cast<uint32_t>(value);
    }
    group <<= 6 * padding;
    const size_t carried = 3 - padding;
    // The bits below the bytes carried must be zero.
    if ((group & ((1u << (8 * padding)) - 1)) != 0) return std::nullopt;
    for (size_t i = 0; i < carried; ++i) bytes.push_back(static_cast<uint8_t>(group >> (16 - 8 * i)));
  }
  return bytes;
}

std::string base64_text(std::span<const uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t at = 0; at < bytes.size(); at += 3) {
    const size_t carried = std::min<size_t>(3, bytes.size() - at);
    uint32_t group = 0;
    for (size_t i = 0; i < 3; ++i) group = group << 8 | (i < carried ? bytes[at + i] : 0u);
    for (size_t i = 0; i < 4; ++i) text += i <= carried ? kAlphabet[(group >> (18 - 6 * i)) & 0x3f] : '=';
  }
  return text;
}

}  // namespace quillet
