#include "config/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "support/text.h"

namespace quillet::config {

JsonWriter::JsonWriter(JsonStrings strings) : strings_(strings) { out_.reserve(128); }

void JsonWriter::newline_and_indent() {
  out_ += '\n';
  out_.append(2 * nonempty_.size(), ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (nonempty_.empty()) return;
  if (nonempty_.back()) out_ += ',';
  nonempty_.back() = true;
  newline_and_indent();
}

void JsonWriter::open(char bracket) {
  before_value();
  out_ += bracket;
  nonempty_.push_back(false);
}

void JsonWriter::close(char bracket) {
  const bool had_members = nonempty_.back();
  nonempty_.pop_back();
  if (had_members) newline_and_indent();
  out_ += bracket;
}

void JsonWriter::begin_object() { open('{'); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('['); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name, strings_);
  out_ += ": ";
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text, strings_);
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::number(uint64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::members(const JsonObject& object) {
  for (const auto& [name, member] : object) {
    key(name);
    value(member);
  }
}

void JsonWriter::members(const std::vector<JsonMember>& members) {
  for (const JsonMember& member : members) {
    key(member.key);
    value(member.value);
  }
}

void JsonWriter::value(const JsonValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          null();
        } else if constexpr (std::is_same_v<T, bool>) {
          boolean(v);
        } else if constexpr (std::is_same_v<T, uint64_t> || std::is_same_v<T, int64_t>) {
          before_value();
          out_ += std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          before_value();
          append_json_double(out_, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          string(v);
        } else if constexpr (std::is_same_v<T, JsonArray>) {
          begin_array();
          for (const JsonValue& element : v) this->value(element);
          end_array();
        } else {
          begin_object();
          members(v);
          end_object();
        }
      },
      value.value);
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_unicode_escape(std::string& out, char32_t c) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xf];
}

// The escape of a character that has a short one, or that JSON requires escaped;
// false for any other.
bool append_required_escape(std::string& out, char32_t c) {
  switch (c) {
    case '"': out += "\\\""; return true;
    case '\\': out += "\\\\"; return true;
    case '\b': out += "\\b"; return true;
    case '\f': out += "\\f"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    default:
      if (c >= 0x20) return false;
      append_unicode_escape(out, c);
      return true;
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text, JsonStrings strings) {
  out += '"';
  if (strings == JsonStrings::required) {
    for (char c : text) {
      if (!append_required_escape(out, static_cast<unsigned char>(c))) out += c;
    }
    out += '"';
    return;
  }
  std::string valid;
  if (!is_valid_utf8(text)) {
    valid = wtf8_to_utf8_lossy(text);
    text = valid;
  }
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t c = *decode_utf8(text, i);
    if (append_required_escape(out, c)) continue;
    // Every control character lies in the basic plane, so one escape holds it.
    if (is_control_character(c)) {
      append_unicode_escape(out, c);
    } else {
      out.append(text, start, i - start);
    }
  }
  out += '"';
}

void append_json_double(std::string& out, double value) {
  // JSON has no spelling for these; the reader never produces them.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // The shortest round-trip digits, in the form d[.ddd]e±XX.
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;
  std::string_view scientific(buffer, static_cast<size_t>(end - buffer));
  if (scientific.front() == '-') {
    out += '-';
    scientific.remove_prefix(1);
  }
  const size_t e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());

  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    if (exponent >= 0) {
      const size_t integer_digits = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= integer_digits) {
        out += digits;
        out.append(integer_digits - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, integer_digits);
        out += '.';
        out += digits.substr(integer_digits);
      }
    } else {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    }
    return;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  out += std::to_string(exponent);
}

}  // namespace quillet::config
