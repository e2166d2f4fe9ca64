/*
 * Turns the record of an interrupted download into text and back. Writing and reading hold the URL
 * and the validator to the same checks, so that neither can bring a line end into the record and
 * pass for another field. The reader takes five lines in one fixed order, moving a single offset
 * through the text, and gives up on the whole record at the first thing that does not fit.
 */
#include "install/partial_download.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "support/hex.h"
#include "support/text.h"

namespace quillet::install {

namespace {

constexpr std::string_view kFormatLine = "quillet partial download 1";

// The validator is sent back as a header value (RFC 9110, 5.5): one line, and within
// what a head takes.
constexpr size_t kMaxValidatorBytes = 8 * 1024;

// Decodes one code point at a time, with `decode_utf8` moving `i` on, so that control characters
// outside ASCII are found too. An empty value is refused as well.
bool is_one_line_value(std::string_view value) {
  if (value.empty() || !is_valid_utf8(value)) return false;
  for (size_t i = 0; i < value.size();) {
    const std::optional<char32_t> c = decode_utf8(value, i);
    if (!c || is_control_character(*c)) return false;
  }
  return true;
}

// The value of the line "NAME VALUE" at `at`, moving `at` past its line end.
std::optional<std::string_view> take_line(std::string_view text, size_t& at, std::string_view name) {
  // A last line without its line end counts as cut short, even when its value looks whole.
  const size_t end = text.find('\n', at);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(at, end - at);
  at = end + 1;
  // The space is checked apart from the name, so `sizes 5` does not pass for `size`; `size` with
  // nothing after it fails too.
  if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ' ') return std::nullopt;
  return line.substr(name.size() + 1);
}

}  // namespace

std::optional<std::string> partial_download_text(const PartialDownload& download) {
  if (!is_one_line_value(download.url) || !is_one_line_value(download.validator) ||
      download.validator.size() > kMaxValidatorBytes) {
    return std::nullopt;
  }
  std::string text = std::string(kFormatLine) + "\n";
  text += "url " + download.url + "\n";
  text += "size " + std::to_string(download.size) + "\n";
  text += "sha256 " + hex_text(download.sha256) + "\n";
  text += "validator " + download.validator + "\n";
  if (text.size() > kMaxPartialRecordBytes) return std::nullopt;
  return text;
}

std::optional<PartialDownload> partial_download_from(std::string_view text) {
  if (text.size() > kMaxPartialRecordBytes || !text.starts_with(std::string(kFormatLine) + "\n")) return std::nullopt;
  size_t at = kFormatLine.size() + 1;
  PartialDownload download;
  const std::optional<std::string_view> url = take_line(text, at, "url");
  const std::optional<std::string_view> size = take_line(text, at, "size");
  const std::optional<std::string_view> sha256 = take_line(text, at, "sha256");
  const std::optional<std::string_view> validator = take_line(text, at, "validator");
  // Requiring `at` to have reached the end refuses text after the validator's line.
  if (!url || !size || !sha256 || !validator || at != text.size()) return std::nullopt;
  if (!is_one_line_value(*url) || !is_one_line_value(*validator) || validator->size() > kMaxValidatorBytes) {
    return std::nullopt;
  }
  const auto [end, error] = std::from_chars(size->data(), size->data() + size->size(), download.size);
  // `from_chars` stops at the first character that is no digit and reports overflow, so `12x` and
  // a number beyond 64 bits both fail.
  if (error != std::errc() || end != size->data() + size->size() || size->starts_with('0')) return std::nullopt;
  const std::optional<std::vector<uint8_t>> digest = bytes_from_hex(*sha256);
  // The digest is written out again and compared, so that just the spelling `hex_text` produces is
  // taken. The size check keeps the copy below within the array.
  if (!digest || digest->size() != download.sha256.size() || hex_text(*digest) != *sha256) return std::nullopt;
  std::copy(digest->begin(), digest->end(), download.sha256.begin());
  download.url = std::string(*url);
  download.validator = std::string(*validator);
  return download;
}

}  // namespace quillet::install
