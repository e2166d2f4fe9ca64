#include "config/kind_reader.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

namespace quillet::config {

namespace {

// The variant index named by a "type" value: its tag text, or its position as a
// number (0 managed, 1 local, 2 alias).
std::optional<uint64_t> variant_index(const JsonValue& tag) {
  if (const auto* text = std::get_if<std::string>(&tag.value)) {
    if (*text == "managed") return 0;
    if (*text == "local") return 1;
    if (*text == "alias") return 2;
    return std::nullopt;
  }
  if (const auto* number = std::get_if<uint64_t>(&tag.value); number && *number <= 2) return *number;
  return std::nullopt;
}

// null, "x64" or "arm64", or the same name as the one member of an object whose
// value is null or {}.
bool read_arch(const JsonValue& value, std::optional<Arch>& out) {
  if (std::holds_alternative<std::nullptr_t>(value.value)) {
    out.reset();
    return true;
  }
  if (const auto* text = std::get_if<std::string>(&value.value)) {
    out = arch_from_text(*text);
    return out.has_value();
  }
  const auto* object = std::get_if<JsonObject>(&value.value);
  if (!object || object->size() != 1) return false;
  const JsonObject::Entry& member = object->at_index(0);
  const auto* inner = std::get_if<JsonObject>(&member.value.value);
  if (!std::holds_alternative<std::nullptr_t>(member.value.value) && !(inner && inner->empty())) return false;
  out = arch_from_text(member.key);
  return out.has_value();
}

// The members that a variant knows, each found once at most; the others (but
// "type") go to the variant's extra.
template <size_t N>
class Fields {
 public:
  explicit Fields(const std::string_view (&names)[N]) : names_(names) {}

  // False when a known field is repeated.
  bool collect(std::vector<JsonMember>& members) {
    for (JsonMember& member : members) {
      if (JsonValue** slot = find(member.key)) {
        if (*slot) return false;
        *slot = &member.value;
      }
    }
    return true;
  }
  JsonValue* operator[](size_t i) const { return values_[i]; }

  static std::string* text(JsonValue* value) { return value ? std::get_if<std::string>(&value->value) : nullptr; }

  void move_rest(std::vector<JsonMember>& members, JsonObject& extra) {
    for (JsonMember& member : members) {
      if (member.key != "type" && !find(member.key)) {
        extra.insert_or_replace(std::move(member.key), std::move(member.value));
      }
    }
  }

 private:
  JsonValue** find(std::string_view key) {
    for (size_t i = 0; i < N; ++i) {
      if (key == names_[i]) return &values_[i];
    }
    return nullptr;
  }

  const std::string_view (&names_)[N];
  JsonValue* values_[N] = {};
};

constexpr std::string_view kManagedFields[] = {"channel", "version", "arch", "pinned"};
constexpr std::string_view kLocalFields[] = {"path"};
constexpr std::string_view kAliasFields[] = {"target"};

// Members are only moved from once the whole variant has been read.
std::optional<ToolchainKind> read_managed(std::vector<JsonMember>& members) {
  Fields fields(kManagedFields);
  if (!fields.collect(members)) return std::nullopt;
  std::string* channel = fields.text(fields[0]);
  std::string* version = fields.text(fields[1]);
  Managed managed;
  if (!channel || !version || (fields[2] && !read_arch(*fields[2], managed.arch))) return std::nullopt;
  if (fields[3]) {
    const auto* pinned = std::get_if<bool>(&fields[3]->value);
    if (!pinned) return std::nullopt;
    managed.pinned = *pinned;
  }
  managed.channel = std::move(*channel);
  managed.version = std::move(*version);
  fields.move_rest(members, managed.extra);
  return managed;
}

// Local and Alias: one required text field, the rest kept aside.
template <class Kind, size_t N>
std::optional<ToolchainKind> read_one_field_kind(std::vector<JsonMember>& members, const std::string_view (&names)[N],
                                                 std::string Kind::*field) {
  Fields fields(names);
  if (!fields.collect(members)) return std::nullopt;
  std::string* text = fields.text(fields[0]);
  if (!text) return std::nullopt;
  Kind kind;
  kind.*field = std::move(*text);
  fields.move_rest(members, kind.extra);
  return kind;
}

std::optional<ToolchainKind> read_tagged(std::vector<JsonMember>& members) {
  const JsonValue* tag = nullptr;
  for (const JsonMember& member : members) {
    if (member.key != "type") continue;
    if (tag) return std::nullopt;
    tag = &member.value;
  }
  if (!tag) return std::nullopt;
  switch (variant_index(*tag).value_or(3)) {
    case 0: return read_managed(members);
    case 1: return read_one_field_kind(members, kLocalFields, &Local::path);
    case 2: return read_one_field_kind(members, kAliasFields, &Alias::target);
    default: return std::nullopt;
  }
}

}  // namespace

ToolchainKind read_toolchain_kind(std::vector<JsonMember>& members) {
  if (std::optional<ToolchainKind> kind = read_tagged(members)) return std::move(*kind);
  return Unknown{std::move(members)};
}

}  // namespace quillet::config
