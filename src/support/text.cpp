#include "support/text.h"

#include <cstdint>
#include <cstring>

namespace quillet {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// What becomes of an unpaired surrogate in UTF-16 converted to UTF-8.
enum class LoneSurrogate { Fails, Replaced, Kept };

// Converts UTF-16 to UTF-8; returns false at the first unpaired surrogate when it
// `Fails`. A `Kept` one is encoded as its code point (WTF-8).
bool convert_utf16(std::u16string_view text, LoneSurrogate lone, std::string& out) {
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if (lone == LoneSurrogate::Fails) return false;
      if (lone == LoneSurrogate::Replaced) c = kReplacement;
    }
    append_utf8(out, c);
  }
  return true;
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c >= 0x10000) {
    out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  } else {
    out += static_cast<char16_t>(c);
  }
}

template <typename Text>
bool equal_ignoring_ascii_case(Text a, Text b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

size_t utf8_sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::optional<char32_t> decode_utf8(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  // Continuation bytes start nothing; F8 and above would announce five or more bytes.
  const size_t length = utf8_sequence_length(lead);
  if (length == 1 || lead >= 0xF8 || text.size() - i < length) {
    ++i;
    return std::nullopt;
  }
  // The payload bits of the lead byte: 5, 4 or 3 of them.
  char32_t value = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    const uint8_t next = byte(i + k);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    value = (value << 6) | (next & 0x3F);
  }
  // The smallest value that needs `length` bytes: anything less is an overlong form.
  constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += length;
  return value;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_valid_utf8(std::string_view bytes) { return valid_utf8_length(bytes) == bytes.size(); }

size_t valid_utf8_length(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII are the common case (a whole configuration file is checked on
    // every start): pass them eight bytes at a time while no byte has its top bit.
    uint64_t word;
    if (bytes.size() - i >= sizeof word &&
        (std::memcpy(&word, bytes.data() + i, sizeof word), (word & 0x8080808080808080u) == 0)) {
      i += sizeof word;
      continue;
    }
    if (static_cast<uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t start = i;
    if (!decode_utf8(bytes, i)) return start;
  }
  return i;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) append_utf16(out, decode_utf8(text, i).value_or(kReplacement));
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view text) {
  std::string out;
  convert_utf16(text, LoneSurrogate::Replaced, out);
  return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
  std::string out;
  if (!convert_utf16(text, LoneSurrogate::Fails, out)) return std::nullopt;
  return out;
}

std::string utf16_to_wtf8(std::u16string_view text) {
  std::string out;
  convert_utf16(text, LoneSurrogate::Kept, out);
  return out;
}

std::u16string wtf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // ED A0..BF 80..BF: the three bytes of a surrogate code point, which UTF-8 refuses.
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    if (byte(i) == 0xED && text.size() - i >= 3 && (byte(i + 1) & 0xE0) == 0xA0 && (byte(i + 2) & 0xC0) == 0x80) {
      out += static_cast<char16_t>(0xD000 | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F));
      i += 3;
      continue;
    }
    append_utf16(out, decode_utf8(text, i).value_or(kReplacement));
  }
  return out;
}

std::string wtf8_to_utf8_lossy(std::string_view text) { return utf16_to_utf8_lossy(wtf8_to_utf16(text)); }

bool is_control_character(char32_t c) {
  // The bidirectional controls (Unicode Standard Annex #9, section 2) reorder the
  // text around them: after U+202E, "txt.exe" shows as "exe.txt" (CVE-2021-42574,
  // "Trojan Source", hid code with them).
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

namespace {

void append_hex(std::string& out, uint32_t value, int digits) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

}  // namespace

std::string escape_controls(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const std::optional<char32_t> c = decode_utf8(text, i);
    if (!c) {
      // A byte that starts no UTF-8 sequence: 80 to 9F are the C1 controls of an
      // 8-bit terminal (ISO 8859, ECMA-48), so they are written out; others stay.
      const auto byte = static_cast<uint8_t>(text[start]);
      if (byte < 0xA0) {
        escaped += "\\x";
        append_hex(escaped, byte, 2);
      } else {
        escaped += text[start];
      }
    } else if (*c == 0) {
      escaped += "\\0";
    } else if (is_control_character(*c)) {
      escaped += "\\u";
      append_hex(escaped, *c, 4);
    } else {
      escaped.append(text, start, i - start);
    }
  }
  return escaped;
}

bool is_proposable(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '"' || c == '\'') return false;
  }
  return escape_controls(text) == text;
}

size_t count_scalar_values(std::string_view text) {
  size_t count = 0;
  for (char c : text) {
    if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) { return equal_ignoring_ascii_case(a, b); }

bool equals_ignoring_ascii_case(std::u16string_view a, std::u16string_view b) {
  return equal_ignoring_ascii_case(a, b);
}

}  // namespace quillet
