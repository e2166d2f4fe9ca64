// What an install keeps of an archive's download that was interrupted (a kill,
// Ctrl+C, a network that failed after the retries), so that the next install of the
// same archive asks the server for the rest: the bytes received, as
// `.incoming/VERSION.zip`, and beside them this record, `.incoming/VERSION.zip.partial`
// (incoming.h's kPartialRecordKind),
// of the archive they belong to (its URL, size and SHA-256 as the index gave them)
// and of the copy the server sent (its validator, for If-Range). The rest is asked
// for only when the next install wants the same URL, size and SHA-256, and a server
// whose copy changed answers If-Range with the whole (RFC 9110, 13.1.5); the archive
// is checked whole either way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sha256.h"

namespace quillet::install {

// A record is read only up to this size, far beyond a real one.
inline constexpr size_t kMaxPartialRecordBytes = 64 * 1024;

struct PartialDownload {
  std::string url;
  uint64_t size = 0;
  platform::Sha256Digest sha256{};
  std::string validator;
};

// The record's text, lines of "NAME VALUE" after a first line that names the
// format; nothing when it cannot be one that partial_download_from reads back (a URL
// or validator with a control character, or longer than a record takes), and the
// download then is not resumable.
std::optional<std::string> partial_download_text(const PartialDownload& download);

// The record that `text` holds, read strictly: the lines in their order, each value
// well formed, the text whole to its last line end; nothing for anything else (a
// record cut short by a power failure, another program's file), and the partial
// download then starts again from its first byte.
std::optional<PartialDownload> partial_download_from(std::string_view text);

}  // namespace quillet::install
