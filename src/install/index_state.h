// What this installation has accepted of signed release indexes: per trusted key,
// the highest serial of an index it accepted and the SHA-256 of that index, so that
// an older index put back (a stale mirror, a replay) is refused, and so is another
// index under the same serial (trust_policy.h). It is the root's file
// index-state.json:
//
//   {"format": 1,
//    "keys": {"<key id>": {"serial": 12, "sha256": "<64 hexadecimal digits>", "quillet": "0.7.0"}}}
//
// "quillet" is the version of quillet that the index names, when it names one, so
// that `toolchain show` can mention a newer one without reading the index.
//
// It is saved as toolchains.json is, replaced whole in one rename, and only under
// the configuration lock (commands/config_lock.h), which the caller takes. Losing it
// would let one older index in again: a damaged file is an error, never taken for
// an empty one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sha256.h"
#include "support/ordered_map.h"
#include "support/result.h"

namespace quillet::install {

inline constexpr std::string_view kIndexStateFileName = "index-state.json";

struct AcceptedSerial {
  uint64_t serial = 0;
  // Of the index's bytes as they were read (ReleaseIndex::bytes).
  platform::Sha256Digest sha256{};
  // The version of quillet that the index names.
  std::optional<std::string> quillet = std::nullopt;
  friend bool operator==(const AcceptedSerial&, const AcceptedSerial&) = default;
};

// By key id (TrustedKey::id), in the file's order; a key seen first goes last.
using IndexState = OrderedMap<std::string, AcceptedSerial>;

// A file of thousands of keys takes under 1 MiB; no real one comes near.
inline constexpr uint64_t kMaxIndexStateBytes = uint64_t{1} << 20;

// ROOT/index-state.json.
std::string index_state_path(const std::string& root_dir);

// The state in the file at `path`: empty when there is no file. Anything that is not
// a state of this form (not JSON, a key id or digest out of form, a serial that is
// no whole number, a key twice, another format) is an error with a help; members of
// other names are ignored, for a later quillet's additions.
Result<IndexState> read_index_state(const std::string& path);

// The text of a state, as the file holds it.
std::string index_state_text(const IndexState& state);

// Replaces the file at `path` (its directory absolute) with `state`, whole.
Status save_index_state(const std::string& path, const IndexState& state);

// Adds what a command accepted to the file as it is now, and saves it when that
// changes anything. A serial never goes down: one lower than the file's is left as
// the file has it (another quillet accepted a newer index meanwhile). The same serial
// with another digest is an error: two indexes under one serial, signed by one key.
// The caller holds the configuration lock.
Status record_accepted_index(const std::string& path, const IndexState& accepted);

}  // namespace quillet::install
