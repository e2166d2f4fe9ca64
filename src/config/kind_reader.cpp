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

// The members that a kind knows are found by name into a struct of its own (the
// `slot` of a key, or null for a key the kind does not know). Each is found once at
// most; the others but "type" go to the kind's extra.
template <class Known>
bool collect(std::vector<JsonMember>& members, Known& known) {
  for (JsonMember& member : members) {
    if (JsonValue** slot = known.slot(member.key)) {
      if (*slot) return false;
      *slot = &member.value;
    }
  }
  return true;
}

template <class Known>
void move_rest(std::vector<JsonMember>& members, Known& known, JsonObject& extra) {
  for (JsonMember& member : members) {
    if (member.key != "type" && !known.slot(member.key)) {
      extra.insert_or_replace(std::move(member.key), std::move(member.value));
    }
  }
}

std::string* text_of(JsonValue* value) { return value ? std::get_if<std::string>(&value->value) : nullptr; }

struct ManagedFields {
  JsonValue* channel = nullptr;
  JsonValue* version = nullptr;
  JsonValue* arch = nullptr;
  JsonValue* pinned = nullptr;

  JsonValue** slot(std::string_view key) {
    if (key == "channel") return &channel;
    if (key == "version") return &version;
    if (key == "arch") return &arch;
    if (key == "pinned") return &pinned;
    return nullptr;
  }
};

// The one field of Local ("path") or Alias ("target").
struct OneField {
  std::string_view name;
  JsonValue* value = nullptr;

  JsonValue** slot(std::string_view key) { return key == name ? &value : nullptr; }
};

// Members are only moved from once the whole variant has been read.
std::optional<ToolchainKind> read_managed(std::vector<JsonMember>& members) {
  ManagedFields known;
  if (!collect(members, known)) return std::nullopt;
  std::string* channel = text_of(known.channel);
  std::string* version = text_of(known.version);
  Managed managed;
  if (!channel || !version || (known.arch && !read_arch(*known.arch, managed.arch))) return std::nullopt;
  if (known.pinned) {
    const auto* pinned = std::get_if<bool>(&known.pinned->value);
    if (!pinned) return std::nullopt;
    managed.pinned = *pinned;
  }
  managed.channel = std::move(*channel);
  managed.version = std::move(*version);
  move_rest(members, known, managed.extra);
  return managed;
}

// Local and Alias: one required text field, the rest kept aside.
template <class Kind>
std::optional<ToolchainKind> read_one_field_kind(std::vector<JsonMember>& members, std::string_view name,
                                                 std::string Kind::*field) {
  OneField known{name};
  if (!collect(members, known)) return std::nullopt;
  std::string* text = text_of(known.value);
  if (!text) return std::nullopt;
  Kind kind;
  kind.*field = std::move(*text);
  move_rest(members, known, kind.extra);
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
    case 1: return read_one_field_kind(members, "path", &Local::path);
    case 2: return read_one_field_kind(members, "target", &Alias::target);
    default: return std::nullopt;
  }
}

}  // namespace

ToolchainKind read_toolchain_kind(std::vector<JsonMember>& members) {
  if (std::optional<ToolchainKind> kind = read_tagged(members)) return std::move(*kind);
  return Unknown{std::move(members)};
}

}  // namespace quillet::config
