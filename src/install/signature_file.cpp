/*
 * Derives where an index's detached signature lives and parses that file's bytes into ECDSA
 * signatures. The parser picks raw DER or base64 text from the first byte, and both routes end in
 * the same DER decoder. It checks form only: no key is consulted here, and the first bad line
 * discards the signatures already read.
 */
#include "install/signature_file.h"

#include <span>
#include <string>

#include "platform/signature.h"
#include "support/base64.h"
#include "support/url.h"

namespace quillet::install {

namespace {

std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Strips the ends only, so a blank inside a line stays and reaches the base64 decoder. A line of
// nothing but blanks comes back empty.
std::string_view trimmed(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

Location signature_location(const Location& index) {
  Location signature = index;
  // An empty path stays empty, so that it does not become a file named ".sig".
  if (!signature.path.empty()) signature.path += kSignatureSuffix;
  // Splitting first keeps the suffix out of the query: index.json?v=2 becomes index.json.sig?v=2.
  UrlParts parts = split_url(index.url);
  parts.path += kSignatureSuffix;
  signature.url = url_text(parts);
  return signature;
}

Result<std::vector<EcdsaP256Signature>> parse_signature_file(std::string_view bytes) {
  if (bytes.size() > kMaxSignatureFileBytes) {
    return Error("the signature file is larger than 64 KiB, far beyond any real one");
  }
  std::vector<EcdsaP256Signature> signatures;
  if (!bytes.empty() && static_cast<uint8_t>(bytes[0]) == 0x30) {
    Result<EcdsaP256Signature> signature = p256_signature_from_der(as_bytes(bytes));
    if (!signature) return std::move(signature).error().context("the signature (raw DER) is not an ECDSA signature");
    signatures.push_back(*signature);
    return signatures;
  }
  size_t line_number = 0;
  while (!bytes.empty()) {
    const size_t newline = bytes.find('\n');
    const std::string_view line = trimmed(bytes.substr(0, newline));
    // A last line without a line feed takes all that remains, which ends the loop.
    bytes.remove_prefix(newline == std::string_view::npos ? bytes.size() : newline + 1);
    // Blank lines count too, so that messages give the line number an editor shows.
    ++line_number;
    if (line.empty()) continue;
    const std::string where = "line " + std::to_string(line_number);
    // Tested before decoding, so one signature too many is refused whatever its line holds.
    if (signatures.size() == platform::kMaxSignatures) {
      return Error(where + " holds signature " + std::to_string(signatures.size() + 1) + ", and a file holds at most " +
                   std::to_string(platform::kMaxSignatures));
    }
    const std::optional<std::vector<uint8_t>> der = bytes_from_base64(line);
    if (!der) return Error(where + " is not base64 (RFC 4648) of a signature");
    Result<EcdsaP256Signature> signature = p256_signature_from_der(*der);
    if (!signature) return std::move(signature).error().context(where + " is not an ECDSA signature in DER");
    signatures.push_back(*signature);
  }
  if (signatures.empty()) return Error("the signature file holds no signature");
  return signatures;
}

}  // namespace quillet::install
