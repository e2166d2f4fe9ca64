// Text conversion: UTF-8 inside the program, UTF-16 at the Windows boundary.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 encoding of one scalar value.
void append_utf8(std::string& out, char32_t c);

// Converts UTF-8 to UTF-16; the input must be valid UTF-8 (invalid bytes become U+FFFD).
std::u16string utf8_to_utf16(std::string_view text);

// Converts UTF-16 to UTF-8, replacing unpaired surrogates with U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

// Converts UTF-16 to UTF-8, or nothing when it holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// The number of Unicode scalar values in valid UTF-8 text.
size_t count_scalar_values(std::string_view text);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace quillet
