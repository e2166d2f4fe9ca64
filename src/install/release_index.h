// The release index: one UTF-8 JSON document that names the version of each channel
// and, for each version, the archive of each target with its SHA-256 and size:
//
//   {"format": 1,
//    "channels": {"stable": "2026.2.0"},
//    "versions": {"2026.2.0": {"windows-x64": {"url": "...", "sha256": "...", "size": 81234567}}},
//    "quillet": {"version": "0.7.0",
//                "artifacts": {"windows-x64": {"msi": {"url": ...}, "archive": {"url": ...}}}}}
//
// "quillet" is the release of this program itself, which `toolchain self-update`
// installs: per target its per-user MSI and its portable archive, either of which
// may be missing. Unknown keys are ignored anywhere, targets included, so that a
// later format may add some; another format number is refused. The publisher
// decides which version a channel names, and may go back to withdraw a release.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/model.h"
#include "install/location.h"
#include "platform/sha256.h"
#include "support/ordered_map.h"
#include "support/result.h"

namespace quillet::install {

// The one format this program reads.
inline constexpr uint64_t kIndexFormat = 1;

// Far beyond any real index (a version's entry takes some 500 bytes), and small
// enough to hold.
inline constexpr uint64_t kMaxIndexBytes = uint64_t{16} << 20;

// The targets an index lists; a version's other keys are not read.
inline constexpr std::array<std::string_view, 3> kTargets = {"windows-x64", "windows-arm64", "linux-x64"};

struct Archive {
  // The url resolved against the index's location.
  Location location;
  platform::Sha256Digest sha256{};
  uint64_t size = 0;
  // The url as the index writes it: a mirror serves a signed index's own bytes, so
  // it places the archive where this reference leads from the mirror's folder.
  std::string reference;
  friend bool operator==(const Archive&, const Archive&) = default;
};

// A version's archives by target, in the index's order.
using Release = OrderedMap<std::string, Archive>;

// The members that a signed index adds, which trust_policy.h requires of it and
// which an unsigned index may leave out. Older quillets ignore them, as they ignore
// every unknown key, so the format stays 1.
struct IndexValidity {
  // "serial": a whole number that each new index of the publisher raises, so that
  // an older one, put back, is known for what it is.
  std::optional<uint64_t> serial;
  // "expires": the POSIX time of an RFC 3339 UTC time (support/utc_time.h), after
  // which the index is stale.
  std::optional<int64_t> expires;
  friend bool operator==(const IndexValidity&, const IndexValidity&) = default;
};

// The files of one target of quillet's own release.
struct QuilletArtifacts {
  // The per-user Windows Installer package, for a copy that the MSI installed.
  std::optional<Archive> msi;
  // The portable archive (a zip on Windows, a tarball on Linux), for a copy unpacked by hand.
  std::optional<Archive> archive;
  friend bool operator==(const QuilletArtifacts&, const QuilletArtifacts&) = default;
};

// The release of quillet that an index names: one version, its files by target.
struct QuilletRelease {
  std::string version;
  OrderedMap<std::string, QuilletArtifacts> artifacts;
  friend bool operator==(const QuilletRelease&, const QuilletRelease&) = default;
};

class ReleaseIndex {
 public:
  ReleaseIndex(Location location, OrderedMap<std::string, std::string> channels,
               OrderedMap<std::string, Release> versions, IndexValidity validity = {},
               std::optional<QuilletRelease> quillet = std::nullopt)
      : location_(std::move(location)),
        channels_(std::move(channels)),
        versions_(std::move(versions)),
        validity_(validity),
        quillet_(std::move(quillet)) {}

  const Location& location() const { return location_; }
  // Channel names and the version each names, in the index's order.
  const OrderedMap<std::string, std::string>& channels() const { return channels_; }
  // Versions (Semantic Versioning 2.0.0) and their archives, in the index's order.
  const OrderedMap<std::string, Release>& versions() const { return versions_; }
  const IndexValidity& validity() const { return validity_; }
  // The release of quillet itself, when the index names one.
  const std::optional<QuilletRelease>& quillet() const { return quillet_; }
  // The bytes that were read, exactly as they were (a byte order mark included): what
  // a signature covers, and what a mirror copies.
  const std::string& bytes() const { return bytes_; }

  // The version that `channel` names; nothing when the index has no such channel.
  const std::string* channel_version(std::string_view channel) const;

  // The channel names joined by ", ", in the index's order, for messages: their
  // control characters written out.
  std::string channel_list() const;

  // The channels that name `version`, in the index's order: the first is the
  // channel saved for a toolchain installed by its version.
  std::vector<std::string> channels_naming(std::string_view version) const;

  // The versions, newest first by semantic-version precedence (support/semver.h).
  std::vector<std::string> versions_newest_first() const;

  // The archive of `version` for `target`, or an error that names the index, with
  // a help.
  Result<const Archive*> archive(std::string_view version, std::string_view target) const;

 private:
  friend Result<ReleaseIndex> parse_release_index(std::string_view bytes, const Location& location);

  Location location_;
  OrderedMap<std::string, std::string> channels_;
  OrderedMap<std::string, Release> versions_;
  IndexValidity validity_;
  std::optional<QuilletRelease> quillet_;
  std::string bytes_;
};

// The target of this platform's program for `arch`: "windows-x64", "windows-arm64",
// "linux-x64", or "linux-arm64", which no index lists.
std::string target_name(config::Arch arch);

// Reads the index of a location of Kind::file: its file, read whole (at most
// kMaxIndexBytes), then parsed.
Result<ReleaseIndex> read_release_index_file(const Location& location);

// Reads the index from the bytes found at `location` (valid UTF-8, a byte order
// mark skipped), resolving each archive's url against it. Every fault names the
// location, says what is wrong, where, and what to do.
Result<ReleaseIndex> parse_release_index(std::string_view bytes, const Location& location);

}  // namespace quillet::install
