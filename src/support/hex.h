// Bytes as hexadecimal text and back, as checksums are written.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// Two lower-case hexadecimal digits per byte.
std::string hex_text(std::span<const uint8_t> bytes);

// The bytes that `text` spells, two digits of either letter case per byte; nothing
// when it holds anything else or an odd number of digits.
std::optional<std::vector<uint8_t>> bytes_from_hex(std::string_view text);

}  // namespace quillet
