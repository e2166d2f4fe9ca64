#include "commands/json_document.h"

#include "support/url.h"

namespace quillet::commands {

Status write_json_document(const Output& output, const std::function<void(config::JsonWriter&)>& members) {
  config::JsonWriter json(config::JsonStrings::shown);
  json.begin_object();
  json.key("schema");
  json.number(kJsonSchema);
  members(json);
  json.end_object();
  std::string text = std::move(json).take();
  text += '\n';
  return output(platform::StdStream::Out, text);
}

void string_or_null(config::JsonWriter& json, std::string_view key, const std::optional<std::string>& value) {
  json.key(key);
  if (value) {
    json.string(*value);
  } else {
    json.null();
  }
}

void boolean_or_null(config::JsonWriter& json, std::string_view key, std::optional<bool> value) {
  json.key(key);
  if (value) {
    json.boolean(*value);
  } else {
    json.null();
  }
}

std::string index_in_document(const install::Location& location) {
  return location.kind == install::Location::Kind::file ? location.path : url_without_password(location.url);
}

}  // namespace quillet::commands
