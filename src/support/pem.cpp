#include "support/pem.h"

#include <optional>
#include <string>

#include "support/base64.h"

namespace quillet {

namespace {

// A key of any kind takes a few hundred bytes; an RSA key of 16384 bits some 3 KB.
constexpr size_t kMaxPemBytes = size_t{64} << 10;

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
constexpr std::string_view kPublicKey = "PUBLIC KEY";

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// The label of an encapsulation boundary line such as "-----BEGIN PUBLIC KEY-----".
std::optional<std::string_view> boundary_label(std::string_view line, std::string_view kind) {
  if (!line.starts_with(kind) || !line.ends_with(kDashes) || line.size() < kind.size() + kDashes.size()) {
    return std::nullopt;
  }
  return line.substr(kind.size(), line.size() - kind.size() - kDashes.size());
}

// A label for a message: printable ASCII only, since the text came from a file.
std::string shown_label(std::string_view label) {
  std::string shown;
  for (const char c : label.substr(0, 40)) shown += c >= ' ' && c <= '~' ? c : '?';
  return "\"" + shown + "\"";
}

}  // namespace

Result<std::vector<uint8_t>> public_key_der_from_pem(std::string_view text) {
  if (text.size() > kMaxPemBytes) return Error("the file is larger than 64 KiB, which no public key is");
  std::optional<std::vector<uint8_t>> found;
  std::string base64;
  bool inside = false;
  size_t line_number = 0;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, newline));
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    ++line_number;
    if (!inside) {
      const std::optional<std::string_view> label = boundary_label(line, kBegin);
      if (!label) continue;
      if (*label != kPublicKey) {
        return Error("it holds a block labelled " + shown_label(*label) +
                     " where a public key (\"-----BEGIN PUBLIC KEY-----\") belongs");
      }
      if (found) return Error("it holds more than one public key: a file holds one");
      inside = true;
      base64.clear();
      continue;
    }
    if (const std::optional<std::string_view> label = boundary_label(line, kEnd)) {
      if (*label != kPublicKey) {
        return Error("line " + std::to_string(line_number) + " ends the public key with the label " +
                     shown_label(*label));
      }
      found = bytes_from_base64(base64);
      if (!found || found->empty()) {
        return Error("the public key that ends on line " + std::to_string(line_number) + " is not valid base64");
      }
      inside = false;
      continue;
    }
    base64 += line;
  }
  if (inside) return Error("the public key is not closed by \"-----END PUBLIC KEY-----\"");
  if (!found) return Error("it holds no public key (\"-----BEGIN PUBLIC KEY-----\")");
  return std::move(*found);
}

}  // namespace quillet
