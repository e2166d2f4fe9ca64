#include <optional>
#include <string>

#include "config/config_reader.h"
#include "config/json_reader.h"
#include "config/model.h"
#include "platform/files.h"
#include "support/text.h"

namespace quillet::config {

namespace {

// Far beyond any real configuration (10,000 toolchains take about 1.5 MB), and small
// enough that what the reader builds from it fits in memory.
constexpr uint64_t kMaxConfigBytes = uint64_t{64} << 20;

// The encoding of text that is not UTF-8 but UTF-16 or UTF-32, by its byte order
// mark, or without one by where the zero bytes lie: JSON text starts with an ASCII
// character, so in UTF-16 one of its first two bytes is zero and in UTF-32 three of
// its first four (the patterns of RFC 4627 section 3). A mark FF FE 00 00 is
// UTF-32's, which UTF-16 would read as its mark and a NUL that JSON never holds.
std::optional<std::string> unicode_encoding(std::string_view bytes) {
  if (bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4))) return "UTF-32 (little-endian)";
  if (bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4))) return "UTF-32 (big-endian)";
  if (bytes.starts_with("\xFF\xFE")) return "UTF-16 (little-endian)";
  if (bytes.starts_with("\xFE\xFF")) return "UTF-16 (big-endian)";
  if (bytes.size() < 2 || (bytes[0] != '\0' && bytes[1] != '\0')) return std::nullopt;
  const auto zero = [&](size_t i) { return i < bytes.size() && bytes[i] == '\0'; };
  if (bytes.size() >= 4 && !zero(0) && zero(1) && zero(2) && zero(3)) {
    return "UTF-32 (little-endian) without a byte order mark";
  }
  if (bytes.size() >= 4 && zero(0) && zero(1) && zero(2) && !zero(3)) {
    return "UTF-32 (big-endian) without a byte order mark";
  }
  if (!zero(0) && zero(1)) return "UTF-16 (little-endian) without a byte order mark";
  if (zero(0) && !zero(1)) return "UTF-16 (big-endian) without a byte order mark";
  return std::nullopt;
}

}  // namespace

// The JSON text in the file's bytes. Windows tools start UTF-8 with a byte order
// mark (Notepad's "UTF-8 with BOM", PowerShell 5.1's Set-Content -Encoding UTF8),
// which RFC 8259 section 8.1 lets a parser ignore; it is left out of the text, so
// that line and column numbers are those an editor shows. PowerShell's Out-File and
// its ">" write UTF-16 with a mark: that is named, so that the user knows the fix,
// as are UTF-32 and either without a mark (see unicode_encoding).
// The text is never written back with a mark: a save writes the text alone.
Result<std::string_view> json_text(std::string_view bytes, std::string_view file_name) {
  constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
  if (std::optional<std::string> encoding = unicode_encoding(bytes)) {
    return Error("stream is " + *encoding + "; save the file as UTF-8");
  }
  if (bytes.starts_with(kUtf8Mark)) bytes.remove_prefix(kUtf8Mark.size());
  // Text saved as ANSI (the system's code page, Notepad's default before Windows 10
  // version 1903) is valid UTF-8 up to its first letter beyond ASCII: that byte is
  // placed, counted as read, as the JSON reader places a fault it peeked at.
  if (const size_t valid = valid_utf8_length(bytes); valid != bytes.size()) {
    return Error("stream did not contain valid UTF-8 at " + text_place(bytes, valid + 1))
        .with_help("save " + std::string(file_name) +
                   " as UTF-8 (Notepad: Save As, Encoding UTF-8; PowerShell: Set-Content -Encoding UTF8)");
  }
  return bytes;
}

// The cause of a failure stays its own link of the chain: callers look for the
// operating system's not-found error under the context. Any other failure, a UTF-16
// file included, makes every command stop before it could save over the file.
Result<ToolchainConfig> ToolchainConfig::load(const std::string& path) {
  Result<std::string> bytes = platform::read_file(path, kMaxConfigBytes);
  if (!bytes) return std::move(bytes).error().context("Failed to read config file: " + path);
  Result<std::string_view> text = json_text(*bytes, "toolchains.json");
  if (!text) return std::move(text).error().context("Failed to read config file: " + path);
  Result<ToolchainConfig> config = parse_config(*text);
  if (!config) return std::move(config).error().context("Failed to parse config JSON: " + path);
  return config;
}

}  // namespace quillet::config
