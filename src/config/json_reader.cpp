#include "config/json_reader.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

#include "config/found_text.h"
#include "support/text.h"

namespace quillet::config {

namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Where the value of a number written `text` (an optional minus, digits, an
// optional fraction and exponent, all checked) lies: n for a value in
// [10^n, 10^(n+1)). Only its sign matters, to tell a too large value from one too
// small for a double. The text holds a nonzero digit.
int64_t decimal_magnitude(std::string_view text) {
  if (text.front() == '-') text.remove_prefix(1);
  const size_t exponent_mark = text.find_first_of("eE");
  int64_t exponent = 0;
  if (exponent_mark != std::string_view::npos) {
    std::string_view digits = text.substr(exponent_mark + 1);
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    for (char c : digits) exponent = exponent * 10 + (c - '0');  // its value fits 32 bits
    if (negative) exponent = -exponent;
    text = text.substr(0, exponent_mark);
  }
  const size_t point = text.find('.');
  const std::string_view integer = text.substr(0, point);
  if (integer != "0") return exponent + static_cast<int64_t>(integer.size()) - 1;
  const size_t first_nonzero = text.find_first_not_of('0', point + 1);
  return exponent - static_cast<int64_t>(first_nonzero - point);
}

}  // namespace

int JsonReader::skip_whitespace() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return -1;
}

bool JsonReader::fail_here(std::string message) {
  error_message_ = std::move(message);
  error_offset_ = pos_;
  return false;
}

bool JsonReader::fail_at_peeked(std::string message) {
  error_message_ = std::move(message);
  error_offset_ = pos_ < text_.size() ? pos_ + 1 : pos_;
  return false;
}

bool JsonReader::fail_after_key(std::string message) {
  if (skip_whitespace() == '}') ++pos_;
  return fail_here(std::move(message));
}

std::string text_place(std::string_view text, size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const size_t last_newline = before.rfind('\n');
  const size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  size_t line = 1;
  for (size_t i = 0; i < line_start; ++i) line += text[i] == '\n';
  return "line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

std::string JsonReader::error_text() const { return error_message_ + " at " + text_place(text_, error_offset_); }

Error JsonReader::error() const {
  Error error(error_text());
  // A Windows path typed by hand: "C:\Tools" holds the escape \T.
  if (error_message_ != kInvalidEscape) return error;
  return std::move(error).with_help(R"(a backslash in a JSON string is written twice, as in "C:\\Tools\\Quillet")");
}

bool JsonReader::enter_nesting() {
  if (nesting_ == kMaxNesting) return fail_at_peeked(std::string(kRecursionLimit));
  ++nesting_;
  ++pos_;
  return true;
}

bool JsonReader::read_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ == text_.size()) return fail_here(std::string(kEofValue));
    if (text_[pos_++] != expected) return fail_here(std::string(kExpectedIdent));
  }
  return true;
}

bool JsonReader::read_value(JsonValue& out) {
  const int c = skip_whitespace();
  switch (c) {
    case -1:
      return fail_at_peeked(std::string(kEofValue));
    case 'n':
      ++pos_;
      out.value = nullptr;
      return read_ident("ull");
    case 't':
      ++pos_;
      out.value = true;
      return read_ident("rue");
    case 'f':
      ++pos_;
      out.value = false;
      return read_ident("alse");
    case '-':
      ++pos_;
      return read_number(true, out);
    case '"': {
      ++pos_;
      std::string_view text;
      if (!read_string_body(text, value_scratch_)) return false;
      out.value = std::string(text);
      return true;
    }
    case '[': {
      if (!enter_nesting()) return false;
      JsonArray array;
      if (!read_array(array)) return false;
      out.value = std::move(array);
      return true;
    }
    case '{': {
      if (!enter_nesting()) return false;
      JsonObject object;
      if (!read_object(object)) return false;
      out.value = std::move(object);
      return true;
    }
    default:
      if (is_digit(c)) return read_number(false, out);
      return fail_at_peeked(std::string(kExpectedValue));
  }
}

bool JsonReader::read_array(JsonArray& out) {
  bool first = true;
  while (true) {
    int c = skip_whitespace();
    if (c == ']') break;
    if (c == ',' && !first) {
      ++pos_;
      c = skip_whitespace();
    } else if (c == -1) {
      return fail_at_peeked(std::string(kEofList));
    } else if (first) {
      first = false;
    } else {
      return fail_at_peeked(std::string(kExpectedListCommaOrEnd));
    }
    if (c == ']') return fail_at_peeked(std::string(kTrailingComma));
    if (c == -1) return fail_at_peeked(std::string(kEofValue));
    out.emplace_back();
    if (!read_value(out.back())) return false;
  }
  ++pos_;
  --nesting_;
  return true;
}

bool JsonReader::read_object(JsonObject& out) {
  bool first = true;
  std::string_view key;
  while (true) {
    bool at_end = false;
    if (!next_key(first, key, at_end)) return false;
    if (at_end) break;
    std::string name(key);
    JsonValue value;
    if (!expect_colon() || !read_value(value)) return false;
    out.insert_or_replace(std::move(name), std::move(value));
  }
  end_object();
  return true;
}

bool JsonReader::begin_object(std::string_view expected) {
  const int c = skip_whitespace();
  if (c == -1) return fail_at_peeked(std::string(kEofValue));
  if (c == '{') return enter_nesting();
  return fail_invalid_type(expected);
}

bool JsonReader::next_key(bool& first, std::string_view& key, bool& at_end) {
  int c = skip_whitespace();
  if (c == '}') {
    at_end = true;
    return true;
  }
  if (c == ',' && !first) {
    ++pos_;
    c = skip_whitespace();
  } else if (c == -1) {
    return fail_at_peeked(std::string(kEofObject));
  } else if (first) {
    first = false;
  } else {
    return fail_at_peeked(std::string(kExpectedObjectCommaOrEnd));
  }
  switch (c) {
    case '"':
      ++pos_;
      return read_string_body(key, key_scratch_);
    case '}':
      return fail_at_peeked(std::string(kTrailingComma));
    case -1:
      return fail_at_peeked(std::string(kEofValue));
    default:
      return fail_at_peeked(std::string(kKeyMustBeString));
  }
}

bool JsonReader::expect_colon() {
  const int c = skip_whitespace();
  if (c == ':') {
    ++pos_;
    return true;
  }
  return fail_at_peeked(std::string(c == -1 ? kEofObject : kExpectedColon));
}

bool JsonReader::first_time(bool& seen, std::string_view key) {
  if (seen) return fail_after_key("duplicate field `" + std::string(key) + "`");
  seen = true;
  return true;
}

void JsonReader::end_object() {
  ++pos_;
  --nesting_;
}

bool JsonReader::read_string(std::string& out, std::string_view expected) {
  const int c = skip_whitespace();
  if (c == -1) return fail_at_peeked(std::string(kEofValue));
  if (c != '"') return fail_invalid_type(expected);
  ++pos_;
  std::string_view text;
  if (!read_string_body(text, value_scratch_)) return false;
  out.assign(text);
  return true;
}

bool JsonReader::read_optional_string(std::optional<std::string>& out, std::string_view expected) {
  if (skip_whitespace() == 'n') {
    ++pos_;
    out.reset();
    return read_ident("ull");
  }
  std::string text;
  if (!read_string(text, expected)) return false;
  out = std::move(text);
  return true;
}

bool JsonReader::expect_end_of_text() {
  if (skip_whitespace() == -1) return true;
  return fail_at_peeked(std::string(kTrailingCharacters));
}

// The found value is read first, so that a fault inside it is reported as such and
// the mismatch is placed after it; an array or object is named at its opening.
bool JsonReader::fail_invalid_type(std::string_view expected) {
  std::string found;
  const int c = peek();
  JsonValue value;
  if (c == '[') {
    found = "sequence";
  } else if (c == '{') {
    found = "map";
  } else if (c == 'n' || c == 't' || c == 'f' || c == '-' || c == '"' || is_digit(c)) {
    if (!read_value(value)) return false;
    found = std::visit(
        [](const auto& v) -> std::string {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return "null";
          } else if constexpr (std::is_same_v<T, bool>) {
            return v ? "boolean `true`" : "boolean `false`";
          } else if constexpr (std::is_same_v<T, uint64_t> || std::is_same_v<T, int64_t>) {
            return "integer `" + std::to_string(v) + "`";
          } else if constexpr (std::is_same_v<T, double>) {
            return "floating point `" + double_text(v) + "`";
          } else if constexpr (std::is_same_v<T, std::string>) {
            return "string " + quoted_text(v);
          } else {
            return {};  // containers are named above, before they are read
          }
        },
        value.value);
  } else {
    return fail_at_peeked(std::string(kExpectedValue));
  }
  return fail_here("invalid type: " + found + ", expected " + std::string(expected));
}

// Checks the grammar first, with faults placed where they are detected, then
// converts: an integer that fits stays exact, everything else is the nearest
// double. The position has passed the minus sign of a negative number.
bool JsonReader::read_number(bool negative, JsonValue& out) {
  const size_t start = negative ? pos_ - 1 : pos_;
  if (pos_ == text_.size()) return fail_here(std::string(kEofValue));
  const char lead = text_[pos_++];
  bool all_zero = true;
  bool is_integer = true;
  if (lead == '0') {
    if (is_digit(peek())) return fail_at_peeked(std::string(kInvalidNumber));
  } else if (lead >= '1' && lead <= '9') {
    all_zero = false;
    while (is_digit(peek())) ++pos_;
  } else {
    return fail_here(std::string(kInvalidNumber));
  }

  if (peek() == '.') {
    ++pos_;
    is_integer = false;
    if (!is_digit(peek())) return fail_at_peeked(std::string(pos_ == text_.size() ? kEofValue : kInvalidNumber));
    while (is_digit(peek())) {
      if (text_[pos_] != '0') all_zero = false;
      ++pos_;
    }
  }

  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    is_integer = false;
    const bool negative_exponent = peek() == '-';
    if (peek() == '+' || peek() == '-') ++pos_;
    if (pos_ == text_.size()) return fail_here(std::string(kEofValue));
    if (!is_digit(peek())) {
      ++pos_;
      return fail_here(std::string(kInvalidNumber));
    }
    int32_t exponent = text_[pos_++] - '0';
    while (is_digit(peek())) {
      const int digit = text_[pos_++] - '0';
      if (exponent > (std::numeric_limits<int32_t>::max() - digit) / 10) {
        // An exponent beyond 32 bits: too large unless it scales zero or shrinks.
        if (!all_zero && !negative_exponent) return fail_here(std::string(kNumberOutOfRange));
        while (is_digit(peek())) ++pos_;
        out.value = negative ? -0.0 : 0.0;
        return true;
      }
      exponent = exponent * 10 + digit;
    }
  }

  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  if (is_integer) {
    uint64_t magnitude = 0;
    if (std::from_chars(first + (negative ? 1 : 0), last, magnitude).ec == std::errc()) {
      if (!negative) {
        out.value = magnitude;
        return true;
      }
      if (magnitude == 0) {
        out.value = -0.0;
        return true;
      }
      if (magnitude <= uint64_t{1} << 63) {
        out.value = static_cast<int64_t>(0 - magnitude);
        return true;
      }
    }
  }
  if (all_zero) {
    out.value = negative ? -0.0 : 0.0;
    return true;
  }
  double value = 0;
  if (std::from_chars(first, last, value).ec == std::errc::result_out_of_range) {
    if (decimal_magnitude(std::string_view(first, static_cast<size_t>(last - first))) >= 0) {
      return fail_here(std::string(kNumberOutOfRange));
    }
    value = negative ? -0.0 : 0.0;
  }
  out.value = value;
  return true;
}

size_t JsonReader::plain_text_end(size_t from) const {
  // Eight bytes at a time: strings are most of a configuration's text. Per byte,
  // x - n sets the high bit of a byte below n (when the byte's own high bit is
  // clear), and x ^ c turns the byte c into 0; a borrow can mark only bytes above
  // the first one found, so the lowest mark is exact.
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const auto below = [](uint64_t bytes, uint64_t n) { return (bytes - kOnes * n) & ~bytes & kHigh; };
  if constexpr (std::endian::native == std::endian::little) {
    while (text_.size() - from >= 8) {
      uint64_t bytes = 0;
      std::memcpy(&bytes, text_.data() + from, 8);
      const uint64_t marks = below(bytes, 0x20) | below(bytes ^ (kOnes * '"'), 1) | below(bytes ^ (kOnes * '\\'), 1);
      if (marks != 0) return from + static_cast<size_t>(std::countr_zero(marks) / 8);
      from += 8;
    }
  }
  while (from < text_.size()) {
    const unsigned char c = static_cast<unsigned char>(text_[from]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    ++from;
  }
  return from;
}

bool JsonReader::read_string_body(std::string_view& out, std::string& scratch) {
  size_t chunk = pos_;
  pos_ = plain_text_end(pos_);
  if (pos_ < text_.size() && text_[pos_] == '"') {
    out = text_.substr(chunk, pos_ - chunk);
    ++pos_;
    return true;
  }
  scratch.clear();
  while (true) {
    if (pos_ == text_.size()) return fail_here(std::string(kEofString));
    scratch.append(text_, chunk, pos_ - chunk);
    const char c = text_[pos_++];
    if (c == '"') {
      out = scratch;
      return true;
    }
    if (c != '\\') return fail_here(std::string(kControlCharacter));
    if (!read_escape(scratch)) return false;
    chunk = pos_;
    pos_ = plain_text_end(pos_);
  }
}

bool JsonReader::read_escape(std::string& out) {
  if (pos_ == text_.size()) return fail_here(std::string(kEofString));
  switch (text_[pos_++]) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': return read_unicode_escape(out);
    default: return fail_here(std::string(kInvalidEscape));
  }
}

// Four hex digits; the place of a fault is after all four.
bool JsonReader::read_hex_unit(unsigned& unit) {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail_here(std::string(kEofString));
  }
  bool valid = true;
  unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(text_[pos_++]);
    valid = valid && digit >= 0;
    unit = (unit << 4) | static_cast<unsigned>(digit & 0xF);
  }
  return valid || fail_here(std::string(kInvalidEscape));
}

// A \u escape; a character beyond the basic plane is written as a surrogate pair
// of two escapes, and a surrogate without its partner is refused.
bool JsonReader::read_unicode_escape(std::string& out) {
  unsigned unit = 0;
  if (!read_hex_unit(unit)) return false;
  if (unit >= 0xDC00 && unit <= 0xDFFF) return fail_here(std::string(kLoneSurrogate));
  if (unit < 0xD800 || unit > 0xDBFF) {
    append_utf8(out, unit);
    return true;
  }
  for (char expected : {'\\', 'u'}) {
    if (pos_ == text_.size()) return fail_here(std::string(kEofString));
    if (text_[pos_++] != expected) return fail_here(std::string(kUnexpectedEndOfHexEscape));
  }
  unsigned low = 0;
  if (!read_hex_unit(low)) return false;
  if (low < 0xDC00 || low > 0xDFFF) return fail_here(std::string(kLoneSurrogate));
  append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
  return true;
}

}  // namespace quillet::config
