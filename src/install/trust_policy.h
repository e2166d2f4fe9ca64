// Whether a release index may be believed, and for what: the rules of The Update
// Framework (TUF 1.0, section 5) for one signed document, kept small. When keys are
// trusted (trusted_keys.h), an index is believed only when one of them signed its
// bytes (any one is enough), it carries a serial and an expiry, its serial is not
// below the highest one accepted from the same key (no rollback: section 5.3.5), the
// same serial comes with the same bytes, and it has not expired (no freeze: section
// 5.3.10) unless it only names the archive of an exact version. When no key is
// trusted, an index is read as before and shown as "not signed". Pure: the caller
// gathers the facts (index_trust.h) and records what was accepted (index_state.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "install/index_state.h"
#include "install/release_index.h"
#include "install/trusted_keys.h"
#include "platform/sha256.h"
#include "support/result.h"

namespace quillet::install {

// What an index is read for, which decides what an expired one still serves.
enum class IndexUse {
  // Following a channel: install by channel, update, update --check, and a mirror of
  // channels. An expired index is refused, since a copy that nobody refreshes would
  // otherwise hold every machine at its versions for ever.
  follow_channel,
  // Installing a version by its number, from the index in force. An expired but
  // authentic index still serves, with a warning: a pinned build must not stop
  // because a share was not refreshed over a weekend, and the archive's SHA-256 is
  // the publisher's all the same. TUF refuses expired metadata for every use; this is
  // the one departure from it.
  exact_version,
  // An earlier index kept in a mirror, read only for the archive of an exact version
  // that the current index no longer lists. Only its signature counts: its serial is
  // neither compared nor recorded (it is older by design), and its expiry does not
  // matter; which index is current is decided by the serial rules alone.
  earlier_index,
};

// What the signature file of an index held, checked against the trusted keys.
struct SignatureFindings {
  // Whether the index has a signature file at all.
  bool file_found = false;
  // How many signatures it holds.
  size_t signatures = 0;
  // The ids of the trusted keys under which one of them verifies, in the order of
  // the trusted keys.
  std::vector<std::string> signed_by;
};

// The index as the policy sees it.
struct IndexFacts {
  // Its location, and its signature file's, as messages show them.
  std::string shown;
  std::string signature_shown;
  IndexValidity validity;
  // Of its bytes, exactly as read.
  platform::Sha256Digest sha256{};
  SignatureFindings signature;
  // The version of quillet that it names, recorded with its serial for `toolchain show`.
  std::optional<std::string> quillet_version = std::nullopt;
};

struct IndexVerdict {
  // Whether it was checked against trusted keys; false when none is trusted.
  bool is_signed = false;
  // For `toolchain show` and the last line of an install: "not signed", or "signed
  // by key 417d7ce377586449, serial 12, expires 2027-02-01T00:00:00Z".
  std::string summary;
  // A line for standard error before the command goes on: an expired index that
  // serves an exact version.
  std::optional<std::string> warning;
  // The serials to record for the keys that signed it (record_accepted_index, under
  // the configuration lock); empty when nothing is new.
  IndexState accepted;
};

// The policy's verdict on an index for `use` at POSIX time `now`, given the
// trusted keys, the state recorded so far, and what its signature file held. A
// refusal is an error that names the index, says what is wrong (the serials, the
// expiry, the keys it was checked against and how many signatures it carries) and
// has a help line.
Result<IndexVerdict> judge_index(std::span<const TrustedKey> trusted, const IndexState& state,
                                 const IndexFacts& index, IndexUse use, int64_t now);

// How an update takes the version that an accepted index names for a channel,
// against the version installed.
enum class ChannelChange {
  same,
  // A newer version: an update.
  newer,
  // An older version under a signed index: its serial is at least the highest one
  // accepted (a lower one is refused), so its publisher went back, and withdrew the
  // version installed. The update follows it.
  withdrawn,
  // An older version under an unsigned index, which may be an old copy as well as a
  // withdrawal: nothing tells them apart. The update follows it, and says so
  // without blaming the publisher.
  older_unsigned,
};

ChannelChange channel_change(std::string_view installed, std::string_view named, const IndexVerdict& verdict);

}  // namespace quillet::install
