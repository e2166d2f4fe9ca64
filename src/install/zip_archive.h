// Reading a zip archive: its central directory (zip64 included) and the data of its
// entries, stored or deflated, streamed in pieces of a bounded size so that memory
// stays flat whatever the archive's size. The format is PKWARE's APPNOTE.TXT (6.3.10);
// section numbers below are that note's. Nothing here judges the entries' names or
// kinds: entry_rules.h does, before anything is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/read_only_file.h"
#include "support/result.h"

namespace quillet::install {

// Where an archive's bytes come from: a file, or a test's bytes in memory. One
// source is read by one thread at a time.
class ZipSource {
 public:
  virtual ~ZipSource() = default;
  virtual uint64_t size() const = 0;
  // Exactly `length` bytes at `offset`, or an error.
  virtual Status read_at(uint64_t offset, char* buffer, size_t length) const = 0;
  // Another source of the same bytes, for another thread to read at the same time.
  virtual Result<std::unique_ptr<ZipSource>> reopen() const = 0;
};

// An archive in a file.
class ZipFileSource : public ZipSource {
 public:
  explicit ZipFileSource(platform::ReadOnlyFile file) : file_(std::move(file)) {}
  uint64_t size() const override { return file_.size(); }
  Status read_at(uint64_t offset, char* buffer, size_t length) const override {
    return file_.read_at(offset, buffer, length);
  }
  Result<std::unique_ptr<ZipSource>> reopen() const override {
    Result<platform::ReadOnlyFile> file = file_.reopen();
    if (!file) return std::move(file).error();
    return std::unique_ptr<ZipSource>(std::make_unique<ZipFileSource>(std::move(file).value()));
  }

 private:
  platform::ReadOnlyFile file_;
};

// Compression methods (4.4.5).
inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;

// General purpose flag bit 0: the entry is encrypted (4.4.4).
inline constexpr uint16_t kFlagEncrypted = 0x0001;
// Bit 3: a data descriptor follows the entry's data (4.3.9).
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;

// One entry of the central directory (4.3.12), sizes and offset from the zip64
// extra field where the record defers to it.
struct ZipEntry {
  // The name as stored, '/' between components (4.4.17.1).
  std::string name;
  // The system that made the entry in the high byte (4.4.2.2: 3 is Unix) and the
  // external attributes it sets: on Unix the file's mode in the high 16 bits, and
  // MS-DOS attributes in the low byte everywhere.
  uint16_t version_made_by = 0;
  uint32_t external_attributes = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  uint64_t local_header_offset = 0;
  // Where the data starts: after the local header (4.3.7), its name and its extra
  // field, whose lengths only the local header gives.
  uint64_t data_offset = 0;
};

// The entries of the archive in the order of its central directory, each with its
// local header read once and checked. Refused: no end of central directory record,
// an archive split across disks, a directory or a zip64 record that lies outside the
// file or does not hold what it declares; an entry whose local header is missing or
// names another entry or method, or whose data lies beyond the file; and entries
// whose bytes (local header, name, extra field, data and data descriptor) overlap
// each other or the central directory. A zip bomb points many entries at one block
// of compressed data; here every byte of the file belongs to one entry at most.
Result<std::vector<ZipEntry>> read_zip_directory(const ZipSource& source);

using ZipSink = std::function<Status(std::string_view)>;

// Streams the data of entries that read_zip_directory gave, decompressed, one entry
// after another, keeping its buffers and its inflaters from one to the next: a
// thread's own. An entry's compressed data is read in one read when it takes at
// most kZipReadPiece bytes, in pieces of that size when it takes more, and comes to
// the sink in pieces of at most kZipOutputPiece bytes. Where the build has a
// whole-buffer inflater (platform/whole_inflate.h), an entry that fits a read and
// inflates to at most kZipWholeOutput bytes is inflated whole. So one reader holds
// little more than two buffers of at most 1 MiB, whatever the archive.
inline constexpr size_t kZipReadPiece = size_t{1} << 20;
inline constexpr size_t kZipOutputPiece = size_t{256} << 10;
inline constexpr size_t kZipWholeOutput = size_t{1} << 20;
class ZipEntryReader {
 public:
  ZipEntryReader();
  ~ZipEntryReader();
  ZipEntryReader(const ZipEntryReader&) = delete;
  ZipEntryReader& operator=(const ZipEntryReader&) = delete;

  // The entry's data to `sink`, checked as it goes: the method must be stored or
  // deflated, no more bytes may come than the entry declares and no fewer, and the
  // CRC-32 must match. Errors name the entry; an error of `sink` is returned as it is.
  Status extract(const ZipSource& source, const ZipEntry& entry, const ZipSink& sink);

 private:
  struct Inflater;
  std::unique_ptr<Inflater> inflater_;
  std::unique_ptr<char[]> input_;
  size_t input_size_ = 0;
  std::unique_ptr<char[]> output_;
  size_t output_size_ = 0;
};

// One entry's data, as ZipEntryReader::extract gives it.
Status extract_zip_entry(const ZipSource& source, const ZipEntry& entry, const ZipSink& sink);

// An entry's name as messages show it, between double quotes: control characters
// (is_control_character: the bidirectional ones too), bytes that are not UTF-8, '"'
// and '\' escaped, so that no name can forge a line of output, move the terminal's
// cursor or show its letters in another order.
std::string quoted_entry_name(std::string_view name);

}  // namespace quillet::install
