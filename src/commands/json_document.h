// Output for scripts: what a command lists, as one JSON document on standard output
// in place of its text (`--json`). The README's "Output for scripts" documents
// every member, since scripts hold quillet to them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/json_writer.h"
#include "install/location.h"
#include "output/output.h"
#include "support/result.h"

namespace quillet::commands {

enum class OutputFormat { text, json };

// The version of the documents' layout, each document's first member "schema". A
// change that could break a script that reads one (a member removed or renamed, or
// given another type or meaning) raises it; a member added does not.
inline constexpr uint64_t kJsonSchema = 1;

// Writes one document in one write: an object of "schema" and the members that
// `members` writes, with strings as config::JsonStrings::shown writes them, and a
// line break after it. Errors are not written here: they stay on standard error, as
// in text.
Status write_json_document(const Output& output, const std::function<void(config::JsonWriter&)>& members);

// A member whose value is a string, or null when there is none.
void string_or_null(config::JsonWriter& json, std::string_view key, const std::optional<std::string>& value);

// A member whose value is true or false, or null when it is not known.
void boolean_or_null(config::JsonWriter& json, std::string_view key, std::optional<bool> value);

// How a document names the release index read: its file's path, or its URL (where it
// was finally found) with any password hidden.
std::string index_in_document(const install::Location& location);

}  // namespace quillet::commands
