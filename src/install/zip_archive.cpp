#include "install/zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

#include "platform/whole_inflate.h"
#include "support/text.h"

namespace quillet::install {

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;        // 4.3.7
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;      // 4.3.12
constexpr uint32_t kEndSignature = 0x06054b50;                // 4.3.16
constexpr uint32_t kZip64EndSignature = 0x06064b50;           // 4.3.14
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;       // 4.3.15
constexpr uint32_t kDataDescriptorSignature = 0x08074b50;     // 4.3.9.3
constexpr uint16_t kZip64ExtraId = 0x0001;                    // 4.5.3

constexpr size_t kEndSize = 22;
constexpr size_t kMaxCommentSize = 0xFFFF;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kDirectoryChunk = 64 * 1024;

uint16_t le16(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
uint32_t le32(const char* p) { return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16); }
uint64_t le64(const char* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

Error damaged(const std::string& what) { return Error("The archive is damaged: " + what); }

Error refused(const ZipEntry& entry, const std::string& problem) {
  return Error("The archive's entry " + quoted_entry_name(entry.name) + " " + problem);
}

// Reads through a region of the source in chunks, so that a large central directory
// is never held whole.
class RegionReader {
 public:
  RegionReader(const ZipSource& source, uint64_t offset, uint64_t end)
      : source_(source), offset_(offset), end_(end) {}

  // Exactly `length` bytes; false when the region ends first.
  Result<bool> read(char* out, size_t length) {
    while (length > 0) {
      if (begin_ == buffer_.size()) {
        if (offset_ == end_) return false;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(buffer_.capacity(), end_ - offset_));
        buffer_.resize(take);
        if (Status loaded = source_.read_at(offset_, buffer_.data(), take); !loaded) return std::move(loaded).error();
        offset_ += take;
        begin_ = 0;
      }
      const size_t part = std::min(length, buffer_.size() - begin_);
      std::copy_n(buffer_.data() + begin_, part, out);
      begin_ += part;
      out += part;
      length -= part;
    }
    return true;
  }

  bool at_end() const { return offset_ == end_ && begin_ == buffer_.size(); }

  void reserve() { buffer_.reserve(kDirectoryChunk); }

 private:
  const ZipSource& source_;
  uint64_t offset_;
  uint64_t end_;
  std::string buffer_;
  size_t begin_ = 0;
};

struct DirectoryPlace {
  uint64_t entries = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  // Where the records that follow the directory start: it must end before them.
  uint64_t limit = 0;
};

// The end of central directory record is the last thing in the file but for its
// comment (4.3.16), so it is looked for backwards within the largest comment's reach;
// a candidate counts only when its comment ends exactly at the end of the file.
Result<DirectoryPlace> find_directory(const ZipSource& source) {
  const uint64_t size = source.size();
  if (size < kEndSize) return Error("The file is not a zip archive: it is too short");
  const size_t tail_size = static_cast<size_t>(std::min<uint64_t>(size, kEndSize + kMaxCommentSize));
  std::string tail(tail_size, '\0');
  if (Status read = source.read_at(size - tail_size, tail.data(), tail_size); !read) return std::move(read).error();
  size_t at = tail_size - kEndSize + 1;
  bool found = false;
  while (at-- > 0) {
    if (le32(&tail[at]) == kEndSignature && le16(&tail[at + 20]) == tail_size - at - kEndSize) {
      found = true;
      break;
    }
  }
  if (!found) return Error("The file is not a zip archive: it has no end of central directory record");
  const char* end = &tail[at];
  const uint64_t end_offset = size - tail_size + at;

  DirectoryPlace place{le16(end + 10), le32(end + 16), le32(end + 12), end_offset};
  const uint16_t disk = le16(end + 4);
  const uint16_t directory_disk = le16(end + 6);
  const bool on_other_disks = le16(end + 8) != le16(end + 10);

  // A zip64 archive has its locator right before the end record (4.3.6).
  std::array<char, kZip64LocatorSize> locator{};
  bool zip64 = false;
  if (end_offset >= kZip64LocatorSize) {
    if (at >= kZip64LocatorSize) {
      std::copy_n(tail.data() + at - kZip64LocatorSize, kZip64LocatorSize, locator.data());
    } else if (Status read = source.read_at(end_offset - kZip64LocatorSize, locator.data(), locator.size()); !read) {
      return std::move(read).error();
    }
    zip64 = le32(locator.data()) == kZip64LocatorSignature;
  }

  if (!zip64) {
    if (disk != 0 || directory_disk != 0 || on_other_disks) {
      return Error("The archive is split across several disks, which is not supported");
    }
    if (place.entries == 0xFFFF || place.offset == 0xFFFFFFFF || place.size == 0xFFFFFFFF) {
      return damaged("its end record defers to a zip64 record that is missing");
    }
  } else {
    // 4.3.15: the disk that holds the zip64 record, its offset, the number of disks.
    const uint64_t record_offset = le64(locator.data() + 8);
    if (le32(locator.data() + 4) != 0 || le32(locator.data() + 16) > 1) {
      return Error("The archive is split across several disks, which is not supported");
    }
    const uint64_t locator_offset = end_offset - kZip64LocatorSize;
    if (record_offset > locator_offset || locator_offset - record_offset < kZip64EndSize) {
      return damaged("its zip64 end record lies outside the file");
    }
    std::array<char, kZip64EndSize> record{};
    if (Status read = source.read_at(record_offset, record.data(), record.size()); !read) {
      return std::move(read).error();
    }
    if (le32(record.data()) != kZip64EndSignature) return damaged("its zip64 end record is missing");
    if (le32(record.data() + 16) != 0 || le32(record.data() + 20) != 0 ||
        le64(record.data() + 24) != le64(record.data() + 32)) {
      return Error("The archive is split across several disks, which is not supported");
    }
    place = DirectoryPlace{le64(record.data() + 32), le64(record.data() + 48), le64(record.data() + 40),
                           record_offset};
  }
  if (place.offset > place.limit || place.limit - place.offset < place.size) {
    return damaged("its central directory lies outside the file");
  }
  if (place.entries > place.size / kCentralHeaderSize) {
    return damaged("its central directory is too small for the entries it declares");
  }
  return place;
}

// Takes the 64-bit values of the zip64 extra field (4.5.3) for the fields that the
// record sets to all ones, in the order the field stores them.
Status apply_zip64_extra(std::string_view extra, ZipEntry& entry, bool need_size, bool need_compressed,
                         bool need_offset) {
  while (extra.size() >= 4) {
    const uint16_t id = le16(extra.data());
    const uint16_t length = le16(extra.data() + 2);
    if (extra.size() - 4 < length) break;
    std::string_view data = extra.substr(4, length);
    extra.remove_prefix(4 + size_t{length});
    if (id != kZip64ExtraId) continue;
    for (auto [needed, field] : {std::pair{need_size, &entry.size}, std::pair{need_compressed, &entry.compressed_size},
                                 std::pair{need_offset, &entry.local_header_offset}}) {
      if (!needed) continue;
      if (data.size() < 8) return damaged("the zip64 field of " + quoted_entry_name(entry.name) + " is too short");
      *field = le64(data.data());
      data.remove_prefix(8);
    }
    return Status::success();
  }
  if (need_size || need_compressed || need_offset) {
    return damaged("the entry " + quoted_entry_name(entry.name) + " defers to a zip64 field that is missing");
  }
  return Status::success();
}

Result<ZipEntry> read_central_header(RegionReader& reader) {
  std::array<char, kCentralHeaderSize> header{};
  Result<bool> read = reader.read(header.data(), header.size());
  if (!read) return std::move(read).error();
  if (!*read || le32(header.data()) != kCentralHeaderSignature) {
    return damaged("its central directory holds fewer entries than it declares");
  }
  ZipEntry entry;
  entry.version_made_by = le16(header.data() + 4);
  entry.flags = le16(header.data() + 8);
  entry.method = le16(header.data() + 10);
  entry.crc32 = le32(header.data() + 16);
  entry.compressed_size = le32(header.data() + 20);
  entry.size = le32(header.data() + 24);
  const uint16_t name_length = le16(header.data() + 28);
  const uint16_t extra_length = le16(header.data() + 30);
  const uint16_t comment_length = le16(header.data() + 32);
  entry.external_attributes = le32(header.data() + 38);
  entry.local_header_offset = le32(header.data() + 42);

  // Name, extra field and comment follow the fixed part; the comment is skipped.
  std::string variable(size_t{name_length} + extra_length + comment_length, '\0');
  read = reader.read(variable.data(), variable.size());
  if (!read) return std::move(read).error();
  if (!*read) return damaged("its central directory ends inside an entry");
  entry.name = variable.substr(0, name_length);
  if (Status applied = apply_zip64_extra(std::string_view(variable).substr(name_length, extra_length), entry,
                                         entry.size == 0xFFFFFFFF, entry.compressed_size == 0xFFFFFFFF,
                                         entry.local_header_offset == 0xFFFFFFFF);
      !applied) {
    return std::move(applied).error();
  }
  return entry;
}

// The bytes that an entry takes in the file: from its local header to the end of
// its data, or of its data descriptor.
struct Span {
  uint64_t begin = 0;
  uint64_t end = 0;
  const ZipEntry* entry = nullptr;
};

// The length of the data descriptor at `offset` (4.3.9): the CRC-32 and both sizes,
// each size in 4 bytes or, in a zip64 archive, in 8 (4.3.9.2), after a signature
// that writers may leave out (4.3.9.3). Its layout is the one that holds the
// central directory's values; where two would, the shorter, since an entry's
// values differ from what follows them.
Result<uint64_t> data_descriptor_size(const ZipSource& source, const ZipEntry& entry, uint64_t offset) {
  std::array<char, 4 + 4 + 8 + 8> bytes{};
  const size_t available = static_cast<size_t>(std::min<uint64_t>(bytes.size(), source.size() - offset));
  if (Status read = source.read_at(offset, bytes.data(), available); !read) return std::move(read).error();
  for (const bool has_signature : {true, false}) {
    if (has_signature && (available < 4 || le32(bytes.data()) != kDataDescriptorSignature)) continue;
    const char* values = bytes.data() + (has_signature ? 4 : 0);
    for (const size_t width : {size_t{4}, size_t{8}}) {
      const size_t length = (has_signature ? 4 : 0) + 4 + 2 * width;
      if (length > available) continue;
      const auto value = [&](size_t at) { return width == 4 ? uint64_t{le32(values + at)} : le64(values + at); };
      if (le32(values) == entry.crc32 && value(4) == entry.compressed_size && value(4 + width) == entry.size) {
        return uint64_t{length};
      }
    }
  }
  return refused(entry, "has a data descriptor that does not match the central directory");
}

// Reads each entry's local header (4.3.7), which must repeat the entry's name and
// method, to find where its data starts; then refuses entries that share bytes or
// reach into the central directory, which starts at `directory_offset`.
Status read_local_headers(const ZipSource& source, uint64_t directory_offset, std::vector<ZipEntry>& entries) {
  const uint64_t archive_size = source.size();
  std::vector<Span> spans;
  spans.reserve(entries.size());
  std::string header;
  for (ZipEntry& entry : entries) {
    if (entry.local_header_offset >= archive_size) return refused(entry, "starts outside the archive");
    // The fixed part and the name it must repeat, in one read.
    const size_t length = kLocalHeaderSize + entry.name.size();
    if (archive_size - entry.local_header_offset < length) {
      return refused(entry, "has no local header where the directory says");
    }
    header.resize(length);
    if (Status read = source.read_at(entry.local_header_offset, header.data(), length); !read) return read;
    if (le32(header.data()) != kLocalHeaderSignature) {
      return refused(entry, "has no local header where the directory says");
    }
    const uint16_t name_length = le16(header.data() + 26);
    if (name_length != entry.name.size() || header.compare(kLocalHeaderSize, name_length, entry.name) != 0 ||
        le16(header.data() + 8) != entry.method) {
      return refused(entry, "has a local header that does not match the central directory");
    }
    entry.data_offset = entry.local_header_offset + kLocalHeaderSize + name_length + le16(header.data() + 28);
    if (entry.data_offset > archive_size || archive_size - entry.data_offset < entry.compressed_size) {
      return refused(entry, "has data beyond the end of the archive");
    }
    uint64_t end = entry.data_offset + entry.compressed_size;
    if (entry.flags & kFlagDataDescriptor) {
      Result<uint64_t> descriptor = data_descriptor_size(source, entry, end);
      if (!descriptor) return std::move(descriptor).error();
      end += *descriptor;
    }
    spans.push_back(Span{entry.local_header_offset, end, &entry});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].begin < spans[i - 1].end) {
      return Error("The archive's entries " + quoted_entry_name(spans[i - 1].entry->name) + " and " +
                   quoted_entry_name(spans[i].entry->name) +
                   " share bytes in the file, as a zip bomb's entries do: each entry's data must be its own");
    }
  }
  // Sorted and disjoint, the spans end in order: the last ends last.
  if (!spans.empty() && spans.back().end > directory_offset) {
    return refused(*spans.back().entry, "reaches into the archive's central directory");
  }
  return Status::success();
}

std::string hex32(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

}  // namespace

Result<std::vector<ZipEntry>> read_zip_directory(const ZipSource& source) {
  Result<DirectoryPlace> place = find_directory(source);
  if (!place) return std::move(place).error();
  RegionReader reader(source, place->offset, place->offset + place->size);
  reader.reserve();
  std::vector<ZipEntry> entries;
  entries.reserve(static_cast<size_t>(place->entries));
  for (uint64_t i = 0; i < place->entries; ++i) {
    Result<ZipEntry> entry = read_central_header(reader);
    if (!entry) return std::move(entry).error();
    entries.push_back(std::move(*entry));
  }
  if (!reader.at_end()) return damaged("its central directory holds more than the entries it declares");
  if (Status checked = read_local_headers(source, place->offset, entries); !checked) return std::move(checked).error();
  return entries;
}

// Raw deflate (negative window bits): zip entries carry no zlib header. Made once
// for a reader and reset for each entry; beside it the build's whole-buffer
// inflater, where it has one.
struct ZipEntryReader::Inflater {
  z_stream stream{};
  bool started = false;
  platform::WholeInflater whole;
  ~Inflater() {
    if (started) inflateEnd(&stream);
  }
};

ZipEntryReader::ZipEntryReader() : inflater_(std::make_unique<Inflater>()) {}
ZipEntryReader::~ZipEntryReader() = default;

namespace {

// Makes `buffer` hold at least `size` bytes; it grows to what the largest entry so
// far needed, up to the bounds of the pieces.
void reserve(std::unique_ptr<char[]>& buffer, size_t& capacity, size_t size) {
  if (size <= capacity) return;
  buffer.reset(new char[size]);
  capacity = size;
}

}  // namespace

Status ZipEntryReader::extract(const ZipSource& source, const ZipEntry& entry, const ZipSink& sink) {
  const auto refuse = [&](const std::string& problem) { return refused(entry, problem); };

  if (entry.method != kMethodStored && entry.method != kMethodDeflated) {
    return refuse("uses compression method " + std::to_string(entry.method) +
                  "; only stored and deflated are supported");
  }
  if (entry.method == kMethodStored && entry.compressed_size != entry.size) {
    return refuse("is stored with " + std::to_string(entry.compressed_size) + " bytes but declares " +
                  std::to_string(entry.size));
  }

  reserve(input_, input_size_, static_cast<size_t>(std::min<uint64_t>(entry.compressed_size, kZipReadPiece)));
  uLong crc = crc32(0, nullptr, 0);
  uint64_t produced = 0;
  uint64_t offset = entry.data_offset;
  uint64_t remaining = entry.compressed_size;
  const auto read_next = [&]() -> Result<size_t> {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining, kZipReadPiece));
    if (Status read = source.read_at(offset, input_.get(), take); !read) return std::move(read).error();
    offset += take;
    remaining -= take;
    return take;
  };
  // Passes `length` bytes on in pieces of at most kZipOutputPiece.
  const auto emit = [&](const char* bytes, size_t length) -> Status {
    if (length > entry.size - produced) {
      return refuse("holds more bytes than the " + std::to_string(entry.size) + " it declares");
    }
    produced += length;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(length));
    for (size_t at = 0; at < length; at += kZipOutputPiece) {
      if (Status passed = sink(std::string_view(bytes + at, std::min(kZipOutputPiece, length - at))); !passed) {
        return passed;
      }
    }
    return Status::success();
  };

  if (entry.method == kMethodStored) {
    while (remaining > 0) {
      Result<size_t> read = read_next();
      if (!read) return std::move(read).error();
      if (Status emitted = emit(input_.get(), *read); !emitted) return emitted;
    }
  } else {
    z_stream& z = inflater_->stream;
    z.avail_in = 0;
    bool inflated = false;
    // Whole where the build can, for an entry whose data and output both fit a piece:
    // one read, one inflate. Where that fails, zlib reads the same bytes and says why.
    if (platform::WholeInflater::available() && entry.compressed_size <= kZipReadPiece &&
        entry.size <= kZipWholeOutput) {
      Result<size_t> read = read_next();
      if (!read) return std::move(read).error();
      const size_t size = static_cast<size_t>(entry.size);
      reserve(output_, output_size_, size);
      inflated = inflater_->whole.inflate(std::string_view(input_.get(), *read), output_.get(), size);
      if (inflated) {
        if (Status emitted = emit(output_.get(), size); !emitted) return emitted;
      } else {
        z.next_in = reinterpret_cast<Bytef*>(input_.get());
        z.avail_in = static_cast<uInt>(*read);
      }
    }
    if (!inflated) {
      if (!inflater_->started) {
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return refuse("could not be decompressed: zlib failed to start");
        inflater_->started = true;
      } else if (inflateReset(&z) != Z_OK) {
        return refuse("could not be decompressed: zlib failed to start");
      }
      reserve(output_, output_size_, kZipOutputPiece);
      bool ended = false;
      while (!ended) {
        if (z.avail_in == 0 && remaining > 0) {
          Result<size_t> read = read_next();
          if (!read) return std::move(read).error();
          z.next_in = reinterpret_cast<Bytef*>(input_.get());
          z.avail_in = static_cast<uInt>(*read);
        }
        z.next_out = reinterpret_cast<Bytef*>(output_.get());
        z.avail_out = static_cast<uInt>(kZipOutputPiece);
        const int status = inflate(&z, Z_NO_FLUSH);
        const size_t made = kZipOutputPiece - z.avail_out;
        if (status == Z_STREAM_END) {
          ended = true;
        } else if (status == Z_BUF_ERROR) {
          // No progress is possible: the input is used up before the stream's end.
          return refuse("ends before its compressed data does (the archive is cut short or damaged)");
        } else if (status != Z_OK) {
          return refuse("has damaged compressed data" + std::string(z.msg ? std::string(" (") + z.msg + ")" : ""));
        }
        if (Status emitted = emit(output_.get(), made); !emitted) return emitted;
      }
      if (z.avail_in > 0 || remaining > 0) {
        return refuse("has more compressed bytes than its compressed stream holds");
      }
    }
  }
  if (produced != entry.size) {
    return refuse("holds " + std::to_string(produced) + " bytes, fewer than the " + std::to_string(entry.size) +
                  " it declares");
  }
  if (crc != entry.crc32) {
    return refuse("fails its CRC-32 check (expected " + hex32(entry.crc32) + ", got " +
                  hex32(static_cast<uint32_t>(crc)) + ")");
  }
  return Status::success();
}

Status extract_zip_entry(const ZipSource& source, const ZipEntry& entry, const ZipSink& sink) {
  return ZipEntryReader().extract(source, entry, sink);
}

std::string quoted_entry_name(std::string_view name) {
  std::string quoted = "\"";
  for (size_t i = 0; i < name.size();) {
    const size_t start = i;
    const std::optional<char32_t> c = decode_utf8(name, i);
    if (c && !is_control_character(*c) && *c != '"' && *c != '\\') {
      quoted.append(name.substr(start, i - start));
    } else if (c && (*c == '"' || *c == '\\')) {
      quoted += '\\';
      quoted += static_cast<char>(*c);
    } else {
      // A control character (a bidirectional one too), or a byte that starts no
      // UTF-8 sequence (decode_utf8 then moved on by one byte): every byte of it as
      // \xHH.
      for (size_t j = start; j < i; ++j) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(name[j]));
        quoted += hex;
      }
    }
  }
  return quoted + "\"";
}

}  // namespace quillet::install
