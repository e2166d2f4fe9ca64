// The pretty JSON form of toolchains.json: two-space indentation, members in the
// order they are given, "{}" / "[]" for empty containers, no line break at the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/json_value.h"

namespace quillet::config {

// How strings are written. `required`: escaped as RFC 8259 section 7 requires (the
// quotation mark, the backslash, U+0000..U+001F) and otherwise as they are, for the
// files quillet reads back. `shown`: for a document that a terminal may show as well
// as a script read (the output for scripts): every control character that
// is_control_character names is escaped too (DEL, C1, the bidirectional ones), which
// a reader decodes to the same text, and text that is not UTF-8, which JSON cannot
// hold, becomes UTF-8 as wtf8_to_utf8_lossy makes it (U+FFFD for each lone surrogate
// or stray byte), as Windows already writes such a name in every message.
enum class JsonStrings { required, shown };

// Builds JSON text in one buffer. Members and elements are separated and indented
// as they come; a container with nothing in it closes on its own line.
class JsonWriter {
 public:
  explicit JsonWriter(JsonStrings strings = JsonStrings::required);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member of the innermost object.
  void key(std::string_view name);

  void string(std::string_view text);
  void boolean(bool value);
  void number(uint64_t value);
  void null();
  void value(const JsonValue& value);
  // Writes each member of `object` in order.
  void members(const JsonObject& object);
  void members(const std::vector<JsonMember>& members);

  const std::string& text() const { return out_; }
  std::string take() && { return std::move(out_); }

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void newline_and_indent();

  JsonStrings strings_;
  std::string out_;
  // One flag per open container: whether it already holds a member or element.
  std::vector<bool> nonempty_;
  bool after_key_ = false;
};

void append_json_string(std::string& out, std::string_view text, JsonStrings strings = JsonStrings::required);

// The shortest text that reads back as the same double: plain decimal with at least
// one digit after the point when 1e-5 <= |value| < 1e16 (and for zero), otherwise
// one digit, optional fraction and "e" with the exponent (1e22, 1.5e-7).
void append_json_double(std::string& out, double value);

}  // namespace quillet::config
