// Zip archives made in the test, hostile ones included, and a source that reads
// them from memory. Written from APPNOTE.TXT: local headers, data, the central
// directory and its end record, with zip64 fields where an entry or the archive asks.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "install/zip_archive.h"

namespace quillet::test_support {

struct TestEntry {
  std::string name;
  std::string data;
  uint16_t method = 8;
  // The Unix mode a Unix system stores; 0 makes the entry as MS-DOS would.
  uint32_t unix_mode = 0100644;
  uint32_t dos_attributes = 0;
  uint16_t flags = 0;
  // What the directory declares, where it lies.
  std::optional<uint32_t> crc = std::nullopt;
  std::optional<uint64_t> size = std::nullopt;
  // The bytes stored instead of the data's compressed form.
  std::optional<std::string> payload = std::nullopt;
  // Sizes and offset in a zip64 extra field.
  bool zip64 = false;
  // What the directory declares as the compressed size, where it lies.
  std::optional<uint64_t> compressed_size = std::nullopt;
  // Bytes written right after the data: a data descriptor (flag bit 3).
  std::string after_data = "";
  // The local header offset that the directory gives, for an entry that points
  // into what another entry wrote: such an entry writes no local header or data.
  std::optional<uint64_t> offset = std::nullopt;
};

inline std::string raw_deflate(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline void put16(std::string& out, uint64_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& out, uint64_t v) {
  put16(out, v & 0xFFFF);
  put16(out, (v >> 16) & 0xFFFF);
}
inline void put64(std::string& out, uint64_t v) {
  put32(out, v & 0xFFFFFFFF);
  put32(out, v >> 32);
}

struct ZipOptions {
  // The end records of zip64, whatever the sizes.
  bool zip64_end = false;
  std::string comment = "";
};

inline std::string entry_payload(const TestEntry& e) {
  return e.payload ? *e.payload : (e.method == 8 ? raw_deflate(e.data) : e.data);
}

inline uint32_t entry_crc(const TestEntry& e) {
  return e.crc ? *e.crc
               : static_cast<uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
}

// The entry's local header, its data and what follows the data: what an archive holds
// at the entry's offset.
inline std::string local_record(const TestEntry& e) {
  const std::string payload = entry_payload(e);
  const uint64_t size = e.size ? *e.size : e.data.size();
  const uint64_t compressed = e.compressed_size ? *e.compressed_size : payload.size();
  std::string out;
  put32(out, 0x04034b50);
  put16(out, e.zip64 ? 45 : 20);
  put16(out, e.flags);
  put16(out, e.method);
  put32(out, 0);  // time and date
  put32(out, entry_crc(e));
  put32(out, e.zip64 ? 0xFFFFFFFF : compressed);
  put32(out, e.zip64 ? 0xFFFFFFFF : size);
  put16(out, e.name.size());
  put16(out, 0);
  out += e.name;
  out += payload;
  out += e.after_data;
  return out;
}

// A data descriptor (APPNOTE 4.3.9) of the CRC-32 and sizes given, with or without
// its signature, its sizes in `width` bytes each (4, or 8 for zip64).
inline std::string data_descriptor(uint32_t crc, uint64_t compressed, uint64_t size, bool signature, int width) {
  std::string out;
  if (signature) put32(out, 0x08074b50);
  put32(out, crc);
  if (width == 8) {
    put64(out, compressed);
    put64(out, size);
  } else {
    put32(out, compressed);
    put32(out, size);
  }
  return out;
}

inline std::string make_zip(const std::vector<TestEntry>& entries, const ZipOptions& options = {}) {
  std::string out;
  std::string directory;
  for (const TestEntry& e : entries) {
    const uint64_t size = e.size ? *e.size : e.data.size();
    const uint64_t compressed = e.compressed_size ? *e.compressed_size : entry_payload(e).size();
    const uint64_t offset = e.offset ? *e.offset : out.size();
    if (!e.offset) out += local_record(e);
    std::string extra;
    if (e.zip64) {
      put16(extra, 1);
      put16(extra, 24);
      put64(extra, size);
      put64(extra, compressed);
      put64(extra, offset);
    }
    put32(directory, 0x02014b50);
    put16(directory, (e.unix_mode ? 3 << 8 : 0) | 45);
    put16(directory, e.zip64 ? 45 : 20);
    put16(directory, e.flags);
    put16(directory, e.method);
    put32(directory, 0);
    put32(directory, entry_crc(e));
    put32(directory, e.zip64 ? 0xFFFFFFFF : compressed);
    put32(directory, e.zip64 ? 0xFFFFFFFF : size);
    put16(directory, e.name.size());
    put16(directory, extra.size());
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, (uint64_t{e.unix_mode} << 16) | e.dos_attributes);
    put32(directory, e.zip64 ? 0xFFFFFFFF : offset);
    directory += e.name;
    directory += extra;
  }
  const uint64_t directory_offset = out.size();
  out += directory;
  if (options.zip64_end) {
    const uint64_t record_offset = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries.size());
    put64(out, entries.size());
    put64(out, directory.size());
    put64(out, directory_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, record_offset);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, options.zip64_end ? 0xFFFF : entries.size());
  put16(out, options.zip64_end ? 0xFFFF : entries.size());
  put32(out, options.zip64_end ? 0xFFFFFFFF : directory.size());
  put32(out, options.zip64_end ? 0xFFFFFFFF : directory_offset);
  put16(out, options.comment.size());
  out += options.comment;
  return out;
}

// An archive in memory; its other sources (reopen) share its bytes.
class MemorySource : public install::ZipSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
  uint64_t size() const override { return bytes_->size(); }
  Status read_at(uint64_t offset, char* buffer, size_t length) const override {
    if (offset > bytes_->size() || bytes_->size() - offset < length) return Error("read beyond the end");
    std::copy_n(bytes_->data() + offset, length, buffer);
    return Status::success();
  }
  Result<std::unique_ptr<install::ZipSource>> reopen() const override {
    return std::unique_ptr<install::ZipSource>(std::make_unique<MemorySource>(*this));
  }

 private:
  std::shared_ptr<const std::string> bytes_;
};

// The entry's data, or the error's one line.
inline std::string extract(const install::ZipSource& source, const install::ZipEntry& entry) {
  std::string data;
  Status done = install::extract_zip_entry(source, entry, [&](std::string_view chunk) {
    data += chunk;
    return Status::success();
  });
  return done ? data : "error: " + done.error().one_line();
}

}  // namespace quillet::test_support
