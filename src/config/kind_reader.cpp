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

// A field the variant knows may appear once and must have its type.
bool read_text_once(const JsonValue& value, bool& seen, std::string& out) {
  const auto* text = std::get_if<std::string>(&value.value);
  if (seen || !text) return false;
  seen = true;
  out = *text;
  return true;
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

std::optional<ToolchainKind> read_managed(const std::vector<JsonMember>& members) {
  Managed managed;
  bool has_channel = false;
  bool has_version = false;
  bool has_arch = false;
  bool has_pinned = false;
  for (const JsonMember& member : members) {
    if (member.key == "type") continue;
    if (member.key == "channel") {
      if (!read_text_once(member.value, has_channel, managed.channel)) return std::nullopt;
    } else if (member.key == "version") {
      if (!read_text_once(member.value, has_version, managed.version)) return std::nullopt;
    } else if (member.key == "arch") {
      if (has_arch || !read_arch(member.value, managed.arch)) return std::nullopt;
      has_arch = true;
    } else if (member.key == "pinned") {
      const auto* pinned = std::get_if<bool>(&member.value.value);
      if (has_pinned || !pinned) return std::nullopt;
      has_pinned = true;
      managed.pinned = *pinned;
    } else {
      managed.extra.insert_or_replace(member.key, member.value);
    }
  }
  if (!has_channel || !has_version) return std::nullopt;
  return managed;
}

// Local and Alias: one required text field, the rest kept aside.
template <class Kind>
std::optional<ToolchainKind> read_one_field_kind(const std::vector<JsonMember>& members, std::string_view field,
                                                 std::string Kind::*text) {
  Kind kind;
  bool has_field = false;
  for (const JsonMember& member : members) {
    if (member.key == "type") continue;
    if (member.key == field) {
      if (!read_text_once(member.value, has_field, kind.*text)) return std::nullopt;
    } else {
      kind.extra.insert_or_replace(member.key, member.value);
    }
  }
  if (!has_field) return std::nullopt;
  return kind;
}

std::optional<ToolchainKind> read_tagged(const std::vector<JsonMember>& members) {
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

ToolchainKind read_toolchain_kind(std::vector<JsonMember> members) {
  if (std::optional<ToolchainKind> kind = read_tagged(members)) return std::move(*kind);
  Unknown unknown;
  for (JsonMember& member : members) unknown.members.insert_or_replace(std::move(member.key), std::move(member.value));
  return unknown;
}

}  // namespace quillet::config
