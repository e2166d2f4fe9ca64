#include "config/found_text.h"

#include <cstdint>

#include "config/json_writer.h"
#include "support/text.h"

namespace quillet::config {

std::string double_text(double value) {
  std::string out;
  append_json_double(out, value);
  return out;
}

namespace {

// Characters shown as \u{...}: controls, invisible format characters, spaces
// other than the plain one, line and paragraph separators, combining marks (which
// would attach to the quote) and private-use characters.
bool shown_escaped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD || (c >= 0x300 && c <= 0x36F) || c == 0x61C ||
         c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
         (c >= 0x205F && c <= 0x206F) || c == 0x3000 || (c >= 0xE000 && c <= 0xF8FF) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || c >= 0xF0000;
}

}  // namespace

std::string quoted_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    // The text was checked as UTF-8 when it was read; a stray byte would be copied as it is.
    const char32_t c = decode_utf8(text, i).value_or(0xFFFD);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (!shown_escaped(c)) {
      out.append(text.substr(start, i - start));
      continue;
    }
    std::string hex;
    for (char32_t rest = c; rest != 0 || hex.empty(); rest >>= 4) hex.insert(hex.begin(), kHex[rest & 0xF]);
    out += "\\u{" + hex + "}";
  }
  return out + "\"";
}

}  // namespace quillet::config
