/*
 * Reads, writes and updates the record of the newest index accepted for a key, kept as JSON text.
 * Reading goes from the file's bytes through StateReader to an IndexState; saving goes the other
 * way, through index_state_text and one atomic replacement. record_accepted_index joins the two:
 * it reads the file again, merges in the new serials and saves only when something changed. A
 * missing file counts as an empty state, while any other read failure or damaged text stops with
 * help that says what deleting the file would give up.
 */
#include "install/index_state.h"

#include <algorithm>
#include <variant>

#include "config/config_reader.h"
#include "config/json_reader.h"
#include "config/json_writer.h"
#include "platform/atomic_file.h"
#include "platform/files.h"
#include "platform/path.h"
#include "support/hex.h"
#include "support/semver.h"

namespace quillet::install {

namespace {

// Both written and required: with another number here, the reader would refuse the files saved
// before the change.
constexpr uint64_t kStateFormat = 1;

std::string damaged_help(const std::string& path) {
  return "quillet keeps in " + path +
         " the newest serial of each publisher's index it has accepted, so that an older index is not taken for the "
         "current one\n"
         "restore the file from a backup, or delete it only if you trust the index that quillet reads next: without "
         "it, one older index is accepted again";
}

// A SHA-256 has 32 bytes and takes two digits for each, hence 64. Capitals are refused so that one
// key id has one spelling and cannot stand in the map twice.
bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Parses one state text, taking the members in whatever order they come. A callback that returns
// false has left its error in json_, from where read() fetches it. A reader serves for one read,
// as json_ moves forward through its text.
class StateReader {
 public:
  explicit StateReader(std::string_view text) : json_(text) {}

  Result<IndexState> read() {
    IndexState state;
    bool has_format = false;
    bool has_keys = false;
    std::optional<uint64_t> format;
    const bool read = json_.read_members("an index state (a JSON object)", [&](std::string_view key) {
      if (key == "format") {
        if (!json_.first_time(has_format, key) || !json_.expect_colon() || !json_.read_value(skipped_)) return false;
        // A value of another kind, such as the string "1", leaves the optional empty. Empty
        // differs from 1 as well, so the next check refuses it too.
        if (const auto* number = std::get_if<uint64_t>(&skipped_.value)) format = *number;
        if (format != kStateFormat) return json_.fail_here("it is of another format than 1, of a newer quillet");
        return true;
      }
      if (key == "keys") return json_.first_time(has_keys, key) && json_.expect_colon() && read_keys(state);
      // The value of an unknown member is still read, or the reader would stand in the middle of
      // it when it looks for the next member.
      return json_.expect_colon() && json_.read_value(skipped_);
    });
    if (!read) return json_.error();
    if (!has_format) return fail_here_now("missing field `format`");
    if (!has_keys) return fail_here_now("missing field `keys`");
    // Text after the closing brace is damage too, even when the object before it is whole.
    if (!json_.expect_end_of_text()) return json_.error();
    return state;
  }

 private:
  Error fail_here_now(std::string message) {
    (void)json_.fail_here(std::move(message));
    return json_.error();
  }



  bool read_keys(IndexState& state) {
    return json_.read_members("a map of key ids", [&](std::string_view key) {
      std::string id(key);
      if (!is_lower_hex_digest(id)) return json_.fail_after_key("a key id is not 64 lower-case hexadecimal digits");
      // Checked before the insertion, which would otherwise replace the first entry and could put
      // a lower serial in its place.
      if (state.contains(id)) return json_.fail_after_key("duplicate key id " + id);
      AcceptedSerial accepted;
      if (!json_.expect_colon() || !read_accepted(accepted)) return false;
      state.insert_or_replace(std::move(id), accepted);
      return true;
    });
  }

  bool read_accepted(AcceptedSerial& accepted) {
    bool has_serial = false;
    bool has_sha256 = false;
    bool has_quillet = false;
    const bool read = json_.read_members("a serial and a digest (a JSON object)", [&](std::string_view key) {
      if (key == "serial") {
        if (!json_.first_time(has_serial, key) || !json_.expect_colon() || !json_.read_value(skipped_)) return false;
        // Points into skipped_, so the number must be copied out before the next read_value
        // overwrites it.
        const auto* serial = std::get_if<uint64_t>(&skipped_.value);
        if (serial == nullptr) return json_.fail_here("a serial is not a whole number from 0 up");
        accepted.serial = *serial;
        return true;
      }
      if (key == "sha256") {
        std::string text;
        if (!json_.first_time(has_sha256, key) || !json_.expect_colon() || !json_.read_string(text, "a string")) {
          return false;
        }
        const std::optional<std::vector<uint8_t>> bytes = bytes_from_hex(text);
        // The form is checked before the copy below: 64 digits decode to exactly the 32 bytes that
        // the digest holds, so the copy cannot run past its end.
        if (!is_lower_hex_digest(text) || !bytes) {
          return json_.fail_here("a sha256 is not 64 lower-case hexadecimal digits");
        }
        std::copy(bytes->begin(), bytes->end(), accepted.sha256.begin());
        return true;
      }
      if (key == "quillet") {
        std::string version;
        if (!json_.first_time(has_quillet, key) || !json_.expect_colon() || !json_.read_string(version, "a string")) {
          return false;
        }
        if (!is_semantic_version(version)) return json_.fail_here("a quillet version is not a semantic version");
        accepted.quillet = std::move(version);
        return true;
      }
      return json_.expect_colon() && json_.read_value(skipped_);
    });
    if (!read) return false;
    // Only the serial and the digest are required; an entry without "quillet" keeps an empty
    // version.
    if (!has_serial) return json_.fail_here("missing field `serial`");
    if (!has_sha256) return json_.fail_here("missing field `sha256`");
    return true;
  }

  config::JsonReader json_;
  // Scratch space for the format, the serials and the ignored values; what it holds is good only
  // until the next read.
  config::JsonValue skipped_;
};

}  // namespace

std::string index_state_path(const std::string& root_dir) {
  return platform::path_join(root_dir, kIndexStateFileName);
}

Result<IndexState> read_index_state(const std::string& path) {
  Result<std::string> bytes = platform::read_file(path, kMaxIndexStateBytes);
  if (!bytes) {
    // Only a file that is not there means that nothing was accepted yet. An unreadable one must
    // not pass for empty, since that would let an older index in.
    if (bytes.error().is_not_found()) return IndexState{};
    return std::move(bytes).error().context("Failed to read " + path).with_help(damaged_help(path));
  }
  Result<std::string_view> text = config::json_text(*bytes, path);
  // A failure of json_text is carried over into state, so that it gets the same context and help
  // as a failure of the parser.
  Result<IndexState> state = text ? StateReader(*text).read() : Result<IndexState>(std::move(text).error());
  if (!state) return std::move(state).error().context("Damaged index state: " + path).with_help(damaged_help(path));
  return state;
}

std::string index_state_text(const IndexState& state) {
  config::JsonWriter writer;
  writer.begin_object();
  writer.key("format");
  writer.value(config::JsonValue{kStateFormat});
  writer.key("keys");
  writer.begin_object();
  for (const auto& [id, accepted] : state) {
    writer.key(id);
    writer.begin_object();
    writer.key("serial");
    writer.value(config::JsonValue{accepted.serial});
    writer.key("sha256");
    writer.string(hex_text(accepted.sha256));
    // Left out when the index named no version, as the reader takes a string here and no null.
    if (accepted.quillet) {
      writer.key("quillet");
      writer.string(*accepted.quillet);
    }
    writer.end_object();
  }
  writer.end_object();
  writer.end_object();
  return std::move(writer).take() + "\n";
}

Status save_index_state(const std::string& path, const IndexState& state) {
  return platform::replace_file_atomically(platform::path_parent(path), path, index_state_text(state));
}

// Merges by key. With serial 12 in the file, an accepted 13 replaces the entry, 11 changes
// nothing, and 12 passes only with the same digest. The file is read again here because it may
// have changed since the caller judged the index.
Status record_accepted_index(const std::string& path, const IndexState& accepted) {
  Result<IndexState> state = read_index_state(path);
  if (!state) return std::move(state).error();
  bool changed = false;
  for (const auto& [id, newly] : accepted) {
    AcceptedSerial* known = state->find(id);
    if (known == nullptr || known->serial < newly.serial) {
      state->insert_or_replace(id, newly);
      changed = true;
    } else if (known->serial == newly.serial && known->sha256 != newly.sha256) {
      // Returns before the save, so entries already merged in this loop are not written either:
      // the file stays as it was.
      return Error("Another index of serial " + std::to_string(newly.serial) + " signed by the key " + id +
                   " was accepted meanwhile")
          .with_help("two different indexes under one serial: ask the index's publisher which one is real");
    }
  }
  if (!changed) return Status::success();
  if (Status saved = save_index_state(path, *state); !saved) {
    return std::move(saved).error().context("Failed to save " + path);
  }
  return Status::success();
}

}  // namespace quillet::install
