// Text helpers: UTF-8 inside the program, UTF-16 at the Windows boundary, ASCII-only
// letter case (as Windows compares registry, environment and file names that differ
// only in ASCII letters), and joining.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace quillet {

bool is_valid_utf8(std::string_view bytes);

// The number of bytes before the first one that starts no valid UTF-8 sequence: the
// whole length when the text is valid.
size_t valid_utf8_length(std::string_view bytes);

// The length of the UTF-8 sequence that `lead` announces by its high bits: 1 for ASCII
// and for bytes that start no sequence.
size_t utf8_sequence_length(unsigned char lead);

// Decodes the scalar value at `i`, advancing past it; nothing when no valid sequence
// starts there (overlong, a surrogate, beyond U+10FFFF or cut short), and then `i`
// advances by one byte.
std::optional<char32_t> decode_utf8(std::string_view text, size_t& i);

// Appends the UTF-8 encoding of one scalar value.
void append_utf8(std::string& out, char32_t c);

// Converts UTF-8 to UTF-16; the input must be valid UTF-8 (invalid bytes become U+FFFD).
std::u16string utf8_to_utf16(std::string_view text);

// Converts UTF-16 to UTF-8, replacing unpaired surrogates with U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

// Converts UTF-16 to UTF-8, or nothing when it holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// WTF-8 (simonsapin.github.io/wtf-8): UTF-8 that also holds unpaired surrogates,
// each as the three bytes its code point would take. Windows text, a command line or
// a file name, is any sequence of UTF-16 units, not always Unicode; as WTF-8 it
// passes through this program unchanged, and every check for valid UTF-8 still
// refuses what is not Unicode. A surrogate pair always becomes its one scalar value.
std::string utf16_to_wtf8(std::u16string_view text);

// The UTF-16 units of WTF-8 text (valid UTF-8 included); bytes that are neither
// become U+FFFD.
std::u16string wtf8_to_utf16(std::string_view text);

// Valid UTF-8 for WTF-8 text, for a reader that takes only Unicode: each unpaired
// surrogate becomes U+FFFD, as do bytes that are neither.
std::string wtf8_to_utf8_lossy(std::string_view text);

// Whether a character is one that changes what a terminal shows rather than showing
// itself: C0, DEL, the C1 range U+0080..U+009F and the bidirectional controls
// U+061C, U+200E, U+200F, U+202A..U+202E and U+2066..U+2069.
bool is_control_character(char32_t c);

// The text with every control character written out, for a message that shows a
// name or value that came from outside (a file, the environment, an index, a
// server, an archive): NUL as \0, the other control characters as \u001b or
// \u202e, and a byte 80..9F that is not UTF-8 as \x9b, so that no such text can
// move the cursor, change colours, cut a line short or reorder what the terminal
// shows. Everything else, other bytes that are not UTF-8 included, is kept as it is.
std::string escape_controls(std::string_view text);

// Whether a help line may propose `text` in a command line as it is: it must reach
// the command as written, so not empty, with no space to split it, no quote and no
// control character.
bool is_proposable(std::string_view text);

// The number of Unicode scalar values in valid UTF-8 text.
size_t count_scalar_values(std::string_view text);

template <typename Char>
  requires std::is_integral_v<Char>
constexpr Char ascii_lower(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

std::string ascii_lower(std::string_view text);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
bool equals_ignoring_ascii_case(std::u16string_view a, std::u16string_view b);

// The items with `separator` between each two.
template <typename Items>
std::string join(const Items& items, std::string_view separator) {
  std::string text;
  bool first = true;
  for (const auto& item : items) {
    if (!first) text += separator;
    text += item;
    first = false;
  }
  return text;
}

}  // namespace quillet
