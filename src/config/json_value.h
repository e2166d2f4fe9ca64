// A generic JSON value, kept for what the program does not understand: objects keep
// their member order, numbers keep their exact form (u64, i64 or double).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "support/ordered_map.h"

namespace quillet::config {

struct JsonValue;
using JsonArray = std::vector<JsonValue>;
using JsonObject = OrderedMap<std::string, JsonValue>;

struct JsonValue {
  // Alternatives in this order: null, boolean, unsigned integer (written without a
  // minus sign), signed integer (written with one, other than -0), double (a
  // fraction, an exponent, -0, or an integer outside both ranges), string, array,
  // object.
  std::variant<std::nullptr_t, bool, uint64_t, int64_t, double, std::string, JsonArray, JsonObject> value;

  friend bool operator==(const JsonValue& a, const JsonValue& b) { return a.value == b.value; }
};

// One member of an object as it was written, for lists of members that may repeat a
// key.
struct JsonMember {
  std::string key;
  JsonValue value;
  friend bool operator==(const JsonMember&, const JsonMember&) = default;
};

}  // namespace quillet::config
