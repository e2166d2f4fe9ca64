// A release index that a command has read, checked against this installation's
// trusted keys before the command believes anything in it (install/index_trust.h):
// its signature file read beside it, the trust policy applied against the serials
// accepted so far, and what it accepted recorded in ROOT/index-state.json. The
// serials are compared and recorded under the configuration lock, in one step, so
// that no other command accepts a newer index in between.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "commands/installation.h"
#include "install/location.h"
#include "install/release_index.h"
#include "install/trust_policy.h"
#include "install/trusted_keys.h"
#include "output/output.h"
#include "platform/download.h"
#include "support/result.h"

namespace quillet::commands {

// A small file's body (an index, its signature), kept whole and refused with
// `refusal` beyond `max_bytes` while it arrives.
class BoundedSink : public platform::DownloadSink {
 public:
  BoundedSink(uint64_t max_bytes, std::string refusal) : max_bytes_(max_bytes), refusal_(std::move(refusal)) {}
  Status write(std::string_view bytes) override;
  Status restart() override;
  std::string take() && { return std::move(bytes_); }

 private:
  uint64_t max_bytes_;
  std::string refusal_;
  std::string bytes_;
};

// The file at `location` beside an index (its signature, a mirror's list of earlier
// indexes), read or downloaded whole, at most `max_bytes`: none when there is none,
// a missing file or an HTTP 404. Any other failure is an error, since a signature
// that cannot be fetched is no signature that is absent.
Result<std::optional<std::string>> read_beside_index(const install::Location& location, uint64_t max_bytes,
                                                     const platform::DownloadOptions& options);

// The signature file of `index` (install::signature_location of where it was read),
// as read_beside_index reads it; an error names it.
Result<std::optional<std::string>> read_index_signature(const install::ReleaseIndex& index,
                                                        const platform::DownloadOptions& options);

// The policy's verdict on `index` for `use`, with its signature file as read. When
// keys are trusted and the use compares serials, the configuration lock is held
// while the state is read, the index judged and what it accepted recorded. A
// refusal is the policy's error. The verdict's warning (an expired index serving an
// exact version) goes to standard error here.
Result<install::IndexVerdict> check_release_index(const install::ReleaseIndex& index,
                                                  const std::optional<std::string>& signature_file,
                                                  std::span<const install::TrustedKey> trusted, install::IndexUse use,
                                                  const Installation& paths, const Output& output);

}  // namespace quillet::commands
