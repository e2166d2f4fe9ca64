// Bytes as base64 text and back, as RFC 4648 section 4 defines it, read strictly: the
// standard alphabet, padding to a multiple of four characters, and nothing else.
// Keys and signatures come from outside, so one text must have one reading
// (section 3.5: the bits that the last character carries beyond the bytes are zero).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The bytes that `text` encodes; nothing when it holds a character outside the
// alphabet (whitespace and line breaks included), lacks its padding, has padding
// anywhere but at the end, or sets the unused bits of its last character.
std::optional<std::vector<uint8_t>> bytes_from_base64(std::string_view text);

// The canonical text of `bytes`: the standard alphabet, padded, on one line.
std::string base64_text(std::span<const uint8_t> bytes);

}  // namespace quillet
