// How a reading fault names the value it found instead of the expected one, as in
// "invalid type: floating point `1.5`, expected a map".
#pragma once

#include <string>
#include <string_view>

namespace quillet::config {

// The shortest text that reads back as `value`: plain decimal with at least one
// digit after the point when 1e-5 <= |value| < 1e16 (and for zero), otherwise one
// digit, an optional fraction and "e" with the exponent (1e20, 1.5e-7).
std::string double_text(double value);

// The text in double quotes with backslash escapes for quotes, backslashes and
// characters that would not show (\n, \t, \r, \0, \u{7f}, \u{200b}).
std::string quoted_text(std::string_view text);

}  // namespace quillet::config
