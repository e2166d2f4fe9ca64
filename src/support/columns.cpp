#include "support/columns.h"

#include <optional>
#include <vector>

#include "support/text.h"

namespace quillet {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// The first code point that display_columns counts two columns wide: Hangul Jamo,
// the first block of wide characters.
constexpr char32_t kFirstWide = 0x1100;

struct Unit {
  size_t bytes;
  size_t columns;
};

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool hex_digits_at(std::string_view text, size_t at, size_t count) {
  if (text.size() - at < count) return false;
  for (size_t k = 0; k < count; ++k) {
    if (!is_hex_digit(text[at + k])) return false;
  }
  return true;
}

// The unit of `text` that begins at `i`: an escape that escape_controls writes, a
// character, or a byte that is no UTF-8.
Unit unit_at(std::string_view text, size_t i) {
  if (text[i] == '\\' && i + 1 < text.size()) {
    const char kind = text[i + 1];
    if (kind == '0') return {2, 2};
    if (kind == 'u' && hex_digits_at(text, i + 2, 4)) return {6, 6};
    if (kind == 'x' && hex_digits_at(text, i + 2, 2)) return {4, 4};
  }
  size_t next = i;
  const std::optional<char32_t> c = decode_utf8(text, next);
  return {next - i, c && *c >= kFirstWide ? size_t{2} : size_t{1}};
}

std::vector<Unit> units_of(std::string_view text) {
  std::vector<Unit> units;
  for (size_t i = 0; i < text.size();) {
    units.push_back(unit_at(text, i));
    i += units.back().bytes;
  }
  return units;
}

}  // namespace

size_t display_columns(std::string_view text) {
  size_t columns = 0;
  for (size_t i = 0; i < text.size();) {
    const Unit unit = unit_at(text, i);
    columns += unit.columns;
    i += unit.bytes;
  }
  return columns;
}

std::string shorten_end(std::string_view text, size_t columns) {
  size_t bytes = 0;
  size_t used = 0;
  for (const Unit& unit : units_of(text)) {
    if (used + unit.columns > columns) break;
    used += unit.columns;
    bytes += unit.bytes;
  }
  return std::string(text.substr(0, bytes));
}

std::string shorten_middle(std::string_view text, size_t columns) {
  if (display_columns(text) <= columns) return std::string(text);
  const size_t ellipsis = display_columns(kEllipsis);
  if (columns < ellipsis) return shorten_end(text, columns);
  const std::vector<Unit> units = units_of(text);
  const size_t room = columns - ellipsis;
  size_t head_bytes = 0;
  size_t head_columns = 0;
  size_t head_units = 0;
  for (; head_units < units.size() && head_columns + units[head_units].columns <= room / 3; ++head_units) {
    head_columns += units[head_units].columns;
    head_bytes += units[head_units].bytes;
  }
  // The end takes what the beginning left, a wide character's spare column too.
  size_t tail_bytes = 0;
  size_t tail_columns = 0;
  for (size_t k = units.size(); k > head_units && tail_columns + units[k - 1].columns <= room - head_columns; --k) {
    tail_columns += units[k - 1].columns;
    tail_bytes += units[k - 1].bytes;
  }
  std::string shortened(text.substr(0, head_bytes));
  shortened += kEllipsis;
  shortened += text.substr(text.size() - tail_bytes);
  return shortened;
}

}  // namespace quillet
