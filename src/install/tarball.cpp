#include "install/tarball.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace quillet::install {

namespace {

constexpr size_t kBlock = 512;
constexpr size_t kInputChunk = size_t{64} << 10;
// A long name or a pax header of more is no name of a real file (Linux's PATH_MAX is
// 4,096 bytes).
constexpr uint64_t kMaxMetadataBytes = 64 << 10;

// The inflated bytes of a gzip stream, read in order.
class GzipStream {
 public:
  GzipStream(const ZipSource& source, uint64_t max_total) : source_(source), max_total_(max_total) {}
  ~GzipStream() {
    if (initialised_) inflateEnd(&stream_);
  }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  Status open() {
    // 15 + 16: the largest window, and a gzip header and trailer (zlib.h, inflateInit2).
    if (inflateInit2(&stream_, 15 + 16) != Z_OK) return Error("zlib could not begin to inflate");
    initialised_ = true;
    return Status::success();
  }

  // Exactly `length` bytes; `out` may be null to pass them over.
  Status read(char* out, uint64_t length) {
    std::array<char, kBlock> discard{};
    while (length > 0) {
      const size_t piece = out ? static_cast<size_t>(std::min<uint64_t>(length, uInt(-1)))
                               : static_cast<size_t>(std::min<uint64_t>(length, discard.size()));
      if (Status filled = fill(out ? out : discard.data(), piece); !filled) return filled;
      if (out) out += piece;
      length -= piece;
    }
    return Status::success();
  }

 private:
  Status fill(char* out, size_t length) {
    if (length > max_total_ - total_) {
      return Error("it inflates to more than " + std::to_string(max_total_) + " bytes, far beyond any release");
    }
    stream_.next_out = reinterpret_cast<Bytef*>(out);
    stream_.avail_out = static_cast<uInt>(length);
    while (stream_.avail_out > 0) {
      if (ended_) return Error("the archive ends before its last entry does");
      if (stream_.avail_in == 0) {
        if (offset_ == source_.size()) return Error("the gzip stream ends early");
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(input_.size(), source_.size() - offset_));
        if (Status read = source_.read_at(offset_, input_.data(), chunk); !read) return read;
        offset_ += chunk;
        stream_.next_in = reinterpret_cast<Bytef*>(input_.data());
        stream_.avail_in = static_cast<uInt>(chunk);
      }
      const int result = inflate(&stream_, Z_NO_FLUSH);
      if (result == Z_STREAM_END) {
        ended_ = true;
      } else if (result != Z_OK) {
        return Error(std::string("the data is no gzip stream (zlib: ") +
                     (stream_.msg != nullptr ? stream_.msg : "error " + std::to_string(result)) + ")");
      }
    }
    total_ += length;
    return Status::success();
  }

  const ZipSource& source_;
  uint64_t max_total_;
  uint64_t total_ = 0;
  uint64_t offset_ = 0;
  std::vector<char> input_ = std::vector<char>(kInputChunk);
  z_stream stream_{};
  bool initialised_ = false;
  bool ended_ = false;
};

std::string_view field(const std::array<char, kBlock>& header, size_t offset, size_t length) {
  const std::string_view text(header.data() + offset, length);
  return text.substr(0, text.find('\0'));
}

// An octal number, spaces and NULs around it allowed as tar writers leave them.
std::optional<uint64_t> octal(std::string_view text) {
  const size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return std::nullopt;
  text = text.substr(begin);
  text = text.substr(0, text.find_first_of(" \0", 0, 2));
  if (text.empty() || text.size() > 21) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    value = value * 8 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// The size field: octal, or GNU's base-256 (the first byte's high bit set) beyond 8 GiB.
std::optional<uint64_t> entry_size(const std::array<char, kBlock>& header) {
  const auto first = static_cast<uint8_t>(header[124]);
  if ((first & 0x80) == 0) return octal(std::string_view(header.data() + 124, 12));
  if (first != 0x80) return std::nullopt;  // a negative number, or more than 64 bits
  uint64_t value = 0;
  for (size_t i = 125; i < 136; ++i) {
    if (value >> 56 != 0) return std::nullopt;
    value = (value << 8) | static_cast<uint8_t>(header[i]);
  }
  return value;
}

// The sum of the header's bytes with its checksum field taken as spaces, unsigned and
// as historic writers signed it: either may match.
bool checksum_matches(const std::array<char, kBlock>& header) {
  const std::optional<uint64_t> stored = octal(std::string_view(header.data() + 148, 8));
  if (!stored) return false;
  int64_t as_unsigned = 0;
  int64_t as_signed = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    const char c = i >= 148 && i < 156 ? ' ' : header[i];
    as_unsigned += static_cast<uint8_t>(c);
    as_signed += static_cast<signed char>(c);
  }
  return static_cast<int64_t>(*stored) == as_unsigned || static_cast<int64_t>(*stored) == as_signed;
}

std::string strip_dot_slash(std::string name) {
  while (name.starts_with("./")) name.erase(0, 2);
  return name;
}

// The "path" and "size" records of a pax extended header ("LENGTH KEY=VALUE\n" each),
// which stand for those fields of the entry that follows.
struct PaxOverrides {
  std::optional<std::string> path;
  std::optional<uint64_t> size;
};

// A decimal number of at most 19 digits.
std::optional<uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

Result<PaxOverrides> parse_pax(std::string_view records) {
  PaxOverrides overrides;
  while (!records.empty()) {
    // The record's length counts itself, the space, the record and its line feed.
    const size_t space = records.find(' ');
    const std::optional<uint64_t> length =
        space == std::string_view::npos ? std::nullopt : decimal(records.substr(0, space));
    if (!length || *length <= space + 1 || *length > records.size() || records[*length - 1] != '\n') {
      return Error("a pax header is out of form");
    }
    const std::string_view record = records.substr(space + 1, *length - space - 2);
    records.remove_prefix(*length);
    const size_t equals = record.find('=');
    if (equals == std::string_view::npos) return Error("a pax header is out of form");
    const std::string_view key = record.substr(0, equals);
    const std::string_view value = record.substr(equals + 1);
    if (key == "path") overrides.path = std::string(value);
    if (key == "size") {
      overrides.size = decimal(value);
      if (!overrides.size) return Error("a pax size is out of form");
    }
  }
  return overrides;
}

uint64_t padding(uint64_t size) { return (kBlock - size % kBlock) % kBlock; }

}  // namespace

Result<std::map<std::string, TarballFile>> read_tarball_files(const ZipSource& source,
                                                              std::span<const std::string_view> names,
                                                              uint64_t max_file_bytes, uint64_t max_total_bytes) {
  GzipStream stream(source, max_total_bytes);
  if (Status opened = stream.open(); !opened) return std::move(opened).error();
  std::map<std::string, TarballFile> found;
  std::optional<std::string> long_name;
  PaxOverrides pax;
  for (;;) {
    std::array<char, kBlock> header{};
    if (Status read = stream.read(header.data(), kBlock); !read) return std::move(read).error();
    // The end of the archive: a block of zeros (two of them, and the record's padding,
    // follow; nothing after the first is read).
    if (std::all_of(header.begin(), header.end(), [](char c) { return c == '\0'; })) return found;
    if (!checksum_matches(header)) return Error("a header's checksum does not match: this is no tar archive");
    std::string name(field(header, 0, 100));
    // POSIX ustar keeps a path's beginning in the prefix field; GNU's "ustar  " header
    // uses that place for other fields.
    if (field(header, 257, 6) == "ustar" && header[262] == '\0' && !field(header, 345, 155).empty()) {
      name = std::string(field(header, 345, 155)) + "/" + name;
    }
    if (long_name) name = std::move(*long_name);
    long_name.reset();
    if (pax.path) name = std::move(*pax.path);
    std::optional<uint64_t> size = pax.size ? pax.size : entry_size(header);
    pax = {};
    name = strip_dot_slash(std::move(name));
    const std::string shown = quoted_entry_name(name);
    if (!size) return Error("the size of the entry " + shown + " is out of form");
    const char type = header[156];
    const auto data = [&](uint64_t limit, const std::string& what) -> Result<std::string> {
      if (*size > limit) {
        return Error(what + " " + shown + " holds " + std::to_string(*size) + " bytes, more than " +
                     std::to_string(limit));
      }
      std::string bytes(static_cast<size_t>(*size), '\0');
      if (Status read = stream.read(bytes.data(), *size); !read) {
        return std::move(read).error().context("Failed to read the entry " + shown);
      }
      if (Status skipped = stream.read(nullptr, padding(*size)); !skipped) return std::move(skipped).error();
      return bytes;
    };
    if (type == 'L' || type == 'x') {
      Result<std::string> metadata = data(kMaxMetadataBytes, "the long name or pax header");
      if (!metadata) return std::move(metadata).error();
      if (type == 'L') {
        long_name = metadata->substr(0, metadata->find('\0'));
        continue;
      }
      Result<PaxOverrides> overrides = parse_pax(*metadata);
      if (!overrides) return std::move(overrides).error();
      pax = std::move(*overrides);
      continue;
    }
    const bool regular = type == '0' || type == '\0' || type == '7';
    const bool wanted = regular && std::find(names.begin(), names.end(), name) != names.end();
    if (!wanted) {
      if (Status skipped = stream.read(nullptr, *size + padding(*size)); !skipped) return std::move(skipped).error();
      continue;
    }
    if (found.contains(name)) return Error("the archive holds " + shown + " twice");
    Result<std::string> bytes = data(max_file_bytes, "the file");
    if (!bytes) return std::move(bytes).error();
    const std::optional<uint64_t> mode = octal(std::string_view(header.data() + 100, 8));
    found.emplace(std::move(name), TarballFile{std::move(*bytes), static_cast<uint32_t>(mode.value_or(0) & 07777)});
  }
}

}  // namespace quillet::install
