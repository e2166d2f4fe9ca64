// A one-pass reader of JSON text. It either reads what the caller asks for or stops
// at the first fault, keeping its message and the byte where reading stopped; users
// fix their files by these, so each fault is placed exactly where it is detected.
//
// Objects are read member by member by the caller (begin_object, next_key,
// expect_colon, then a value, and end_object once next_key reports the end), so
// that the known structure of a file needs no intermediate tree; read_value builds
// a generic value for everything else. Arrays and objects nest at most
// kMaxNesting levels deep, counting the outermost one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "config/json_value.h"
#include "support/error.h"

namespace quillet::config {

// "line {line} column {column}" of the place `offset` bytes into `text`: lines count
// from 1, the column is the number of bytes of that line before the place.
std::string text_place(std::string_view text, size_t offset);

class JsonReader {
 public:
  static constexpr int kMaxNesting = 127;

  // The text must be valid UTF-8; strings read from it are too.
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Every read returns false when it failed; the reader is then done.

  // Any value, as a generic tree.
  [[nodiscard]] bool read_value(JsonValue& out);

  // An object's opening brace. For any other value, fails with "invalid type:
  // {found}, expected {expected}".
  [[nodiscard]] bool begin_object(std::string_view expected);

  // The key of the next member; `first` belongs to the object being read and
  // starts true. At the closing brace `at_end` becomes true and the brace is left
  // for end_object. The key points into the text, or into the reader when it holds
  // escapes, so it stays valid only until the next read: a key that is kept must be
  // copied before its value is read.
  [[nodiscard]] bool next_key(bool& first, std::string_view& key, bool& at_end);
  [[nodiscard]] bool expect_colon();
  void end_object();

  // Walks the members of an object of the `expected` kind, from its opening brace to
  // its closing one: `read_member` is called with each key and reads the colon and the
  // value, returning false to stop (a key it keeps is copied first: see next_key).
  template <class ReadMember>
  [[nodiscard]] bool read_members(std::string_view expected, ReadMember read_member) {
    if (!begin_object(expected)) return false;
    bool first = true;
    std::string_view key;
    while (true) {
      bool at_end = false;
      if (!next_key(first, key, at_end)) return false;
      if (at_end) break;
      if (!read_member(key)) return false;
    }
    end_object();
    return true;
  }

  // Notes that the member `key` of a reader's own has been met, with `seen` its flag
  // in the object being read: a second one fails with "duplicate field `key`".
  [[nodiscard]] bool first_time(bool& seen, std::string_view key);

  // A string value; anything else fails as begin_object does.
  [[nodiscard]] bool read_string(std::string& out, std::string_view expected);
  // A string value or null (nothing).
  [[nodiscard]] bool read_optional_string(std::optional<std::string>& out, std::string_view expected);

  // Only whitespace may follow the document.
  [[nodiscard]] bool expect_end_of_text();

  // A structure fault found right after a member key (such as a repeated field):
  // placed where the object's end is looked for, past whitespace and a closing
  // brace if one follows.
  [[nodiscard]] bool fail_after_key(std::string message);
  // A structure fault placed where the reader stands (such as a missing field,
  // found once the closing brace has been read).
  [[nodiscard]] bool fail_here(std::string message);

  // "{message} at line {line} column {column}": lines count from 1, the column is
  // the number of bytes of that line before the place of the fault.
  std::string error_text() const;
  // The fault as an error value: error_text(), with a help for the fault that hand
  // edits make most.
  Error error() const;

 private:
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  // The next byte after whitespace, not consumed; -1 at the end of the text.
  int skip_whitespace();
  // A fault at the byte just peeked at (it counts as read).
  bool fail_at_peeked(std::string message);
  bool enter_nesting();

  bool read_ident(std::string_view rest);
  bool read_number(bool negative, JsonValue& out);
  // The position of the first byte at or after `from` that ends a run of plain
  // string text (a quote, a backslash or a control character), or the text's size.
  size_t plain_text_end(size_t from) const;
  // The text of a string whose opening quote has been read: a view into the text
  // when it holds no escape, else decoded into `scratch`.
  bool read_string_body(std::string_view& out, std::string& scratch);
  bool read_escape(std::string& out);
  bool read_unicode_escape(std::string& out);
  bool read_hex_unit(unsigned& unit);
  bool read_array(JsonArray& out);
  bool read_object(JsonObject& out);
  bool fail_invalid_type(std::string_view expected);

  std::string_view text_;
  size_t pos_ = 0;
  int nesting_ = 0;
  // Decoded strings that hold escapes: one for keys, so that a key survives the
  // reading of a string value.
  std::string key_scratch_;
  std::string value_scratch_;
  std::string error_message_;
  size_t error_offset_ = 0;
};

}  // namespace quillet::config
