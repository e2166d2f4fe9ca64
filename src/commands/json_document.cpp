#include "commands/json_document.h"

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

}  // namespace quillet::commands
