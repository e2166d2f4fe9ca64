#include "install/zip_archive.h"

#include <gtest/gtest.h>

#include "zip_test_support.h"

namespace quillet::install {
namespace {

using test_support::data_descriptor;
using test_support::entry_crc;
using test_support::entry_payload;
using test_support::local_record;
using test_support::make_zip;
using test_support::MemorySource;
using test_support::TestEntry;
using test_support::ZipOptions;

// Text that deflate shrinks, long enough to take many of the reader's 64 KiB chunks.
std::string sample_data(size_t size) {
  std::string data;
  for (size_t i = 0; data.size() < size; ++i) data += "line " + std::to_string(i * 7919 % 1000003) + "\n";
  data.resize(size);
  return data;
}

// Bytes that deflate cannot shrink.
std::string random_data(size_t size) {
  std::string data(size, '\0');
  uint32_t state = 2463534242u;
  for (char& c : data) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return data;
}

struct ReadCase {
  const char* label;
  std::vector<TestEntry> entries;
  ZipOptions options;
};

// The entry with a data descriptor of the given layout after its data (flag bit 3).
TestEntry described(TestEntry entry, bool signature, int width) {
  entry.flags |= kFlagDataDescriptor;
  entry.after_data = data_descriptor(entry_crc(entry), entry_payload(entry).size(), entry.data.size(), signature, width);
  return entry;
}

TEST(ZipArchive, ReadsWhatWasWritten) {
  const std::string big = sample_data(1'500'000);
  const ReadCase cases[] = {
      {"stored", {{.name = "a.txt", .data = "hello", .method = 0}}, {}},
      {"deflated", {{.name = "a.txt", .data = big}}, {}},
      {"empty file and folder", {{.name = "d/", .data = "", .method = 0, .unix_mode = 040755}, {.name = "d/e", .data = ""}}, {}},
      {"zip64 entries", {{.name = "a", .data = big, .zip64 = true}, {.name = "b", .data = "x", .method = 0, .zip64 = true}}, {}},
      {"zip64 end records", {{.name = "a", .data = "abc"}, {.name = "b", .data = big, .method = 0}}, {.zip64_end = true}},
      {"archive comment", {{.name = "a", .data = "abc"}}, {.comment = "made by a test"}},
      // At the bounds of what is inflated whole and what is read in one piece; one
      // reader takes them in turn, its buffers grown by the one before.
      {"the bounds of the pieces",
       {{.name = "whole", .data = sample_data(kZipWholeOutput)},
        {.name = "one more", .data = sample_data(kZipWholeOutput + 1)},
        {.name = "incompressible", .data = random_data(kZipReadPiece + 1)},
        {.name = "stored", .data = random_data(kZipReadPiece + 1), .method = 0},
        {.name = "empty", .data = ""}},
       {}},
      {"zip64 end records and a long comment",
       {{.name = "a", .data = "abc"}},
       {.zip64_end = true, .comment = std::string(65535, 'c')}},
      // Every layout of the descriptor, each entry right after the one before.
      {"data descriptors",
       {described({.name = "a", .data = big}, true, 4), described({.name = "b", .data = "x", .method = 0}, true, 8),
        described({.name = "c", .data = ""}, false, 4), described({.name = "d", .data = "abc", .zip64 = true}, false, 8),
        described({.name = "e", .data = "last"}, true, 4)},
       {}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.label);
    const MemorySource source(make_zip(c.entries, c.options));
    Result<std::vector<ZipEntry>> entries = read_zip_directory(source);
    ASSERT_TRUE(entries.ok()) << entries.error().one_line();
    ASSERT_EQ(entries->size(), c.entries.size());
    // One reader for all, as a thread of the unpack reads its entries.
    ZipEntryReader reader;
    for (size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ((*entries)[i].name, c.entries[i].name);
      EXPECT_EQ((*entries)[i].size, c.entries[i].data.size());
      std::string data;
      const Status read = reader.extract(source, (*entries)[i], [&](std::string_view piece) {
        EXPECT_LE(piece.size(), kZipOutputPiece);
        data += piece;
        return Status::success();
      });
      ASSERT_TRUE(read.ok()) << read.error().one_line();
      EXPECT_EQ(data, c.entries[i].data) << c.entries[i].name;
    }
  }
}

// The data of one entry, damaged in each way the reader must notice before the
// file it writes is taken for complete: an entry small enough to be inflated whole
// where the build can (platform/whole_inflate.h), and one that is streamed through
// zlib everywhere. Both say the same.
TEST(ZipArchive, RefusesDamagedEntryData) {
  for (const size_t size : {size_t{200'000}, kZipWholeOutput + 1}) {
    const std::string data = sample_data(size);
    const std::string deflated = test_support::raw_deflate(data);
    const std::string more = "holds more bytes than the " + std::to_string(size - 1) + " it declares";
    const std::string fewer = "fewer than the " + std::to_string(size + 1) + " it declares";
    struct Case {
      const char* label;
      TestEntry entry;
      std::string expected;
    } cases[] = {
        {"CRC-32 of other data", {.name = "bin/x", .data = data, .crc = 0x12345678}, "fails its CRC-32 check (expected 12345678"},
        {"stored CRC-32", {.name = "bin/x", .data = "abc", .method = 0, .crc = 1}, "fails its CRC-32 check"},
        {"more bytes than declared", {.name = "bin/x", .data = data, .size = size - 1}, more},
        {"fewer bytes than declared", {.name = "bin/x", .data = data, .size = size + 1}, fewer},
        {"compressed data cut short", {.name = "bin/x", .data = data, .payload = deflated.substr(0, deflated.size() / 2)}, "ends before its compressed data does"},
        {"garbage for compressed data", {.name = "bin/x", .data = data, .payload = std::string(64, '\xff')}, "has damaged compressed data"},
        {"bytes after the compressed stream", {.name = "bin/x", .data = data, .payload = deflated + "junk"}, "more compressed bytes than its compressed stream holds"},
        {"stored sizes that differ", {.name = "bin/x", .data = "abc", .method = 0, .size = 4}, "is stored with 3 bytes but declares 4"},
        {"another method", {.name = "bin/x", .data = "abc", .method = 12, .payload = "abc"}, "uses compression method 12"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(size) + " bytes");
      const MemorySource source(make_zip({c.entry}));
      Result<std::vector<ZipEntry>> entries = read_zip_directory(source);
      ASSERT_TRUE(entries.ok()) << entries.error().one_line();
      const std::string result = test_support::extract(source, entries->front());
      EXPECT_NE(result.find("error: The archive's entry \"bin/x\" "), std::string::npos) << result;
      EXPECT_NE(result.find(c.expected), std::string::npos) << result;
    }
  }
}

TEST(ZipArchive, RefusesWhatIsNoReadableArchive) {
  const std::string good = make_zip({{.name = "a", .data = "abc"}, {.name = "b", .data = "def"}});
  std::string split = good;
  split[split.size() - 22 + 4] = 1;  // the end record's disk number
  std::string count = good;
  count[count.size() - 22 + 8] = 3;  // three entries declared, two present
  count[count.size() - 22 + 10] = 3;
  std::string outside = good;
  outside[outside.size() - 22 + 19] = '\x7f';  // the directory's offset beyond the file
  std::string no_zip64 = good;
  for (int i = 0; i < 4; ++i) no_zip64[no_zip64.size() - 22 + 12 + i] = '\xff';
  std::string wrong_local = good;
  wrong_local[30] = 'z';  // the first local header names "z"
  std::string wrong_method = good;
  wrong_method[8] = 0;  // the first local header says stored
  struct Case {
    const char* label;
    std::string bytes;
    const char* expected;
  } cases[] = {
      {"empty", "", "not a zip archive: it is too short"},
      {"text", std::string(100, 'x'), "has no end of central directory record"},
      {"cut before its end record", good.substr(0, good.size() - 5), "has no end of central directory record"},
      {"split across disks", split, "split across several disks"},
      {"more entries declared", count, "too small for the entries it declares"},
      {"directory outside the file", outside, "central directory lies outside the file"},
      {"zip64 fields without their record", no_zip64, "defers to a zip64 record that is missing"},
      {"local header of another name", wrong_local,
       "entry \"a\" has a local header that does not match the central directory"},
      {"local header of another method", wrong_method,
       "entry \"a\" has a local header that does not match the central directory"},
      {"local header beyond the file", make_zip({{.name = "a", .data = "abc", .offset = 1000}}),
       "entry \"a\" starts outside the archive"},
      {"no local header at the offset", make_zip({{.name = "a", .data = "abc"}, {.name = "b", .data = "", .offset = 3}}),
       "entry \"b\" has no local header where the directory says"},
      {"data beyond the file", make_zip({{.name = "a", .data = "abc", .zip64 = true, .compressed_size = 1ull << 40}}),
       "entry \"a\" has data beyond the end of the archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Result<std::vector<ZipEntry>> entries = read_zip_directory(MemorySource(c.bytes));
    ASSERT_FALSE(entries.ok());
    EXPECT_NE(entries.error().one_line().find(c.expected), std::string::npos) << entries.error().one_line();
  }
}

// Each byte of the file belongs to one entry at most: its local header, name, extra
// field, data and data descriptor. A zip bomb points many entries at one block of
// compressed data, so that a small archive unpacks to many times its size.
TEST(ZipArchive, RefusesEntriesThatShareBytes) {
  const TestEntry inner{.name = "inner", .data = "the kernel", .method = 0};
  // The first 8 bytes of the next local header ("PK\3\4", version 20, no flags),
  // read as the 8-byte size that ends a zip64 data descriptor.
  const uint64_t next_header = 0x0000'0014'0403'4b50;
  TestEntry descriptor_owner{.name = "a", .data = "abc", .method = 0, .size = next_header, .zip64 = true};
  descriptor_owner.flags = kFlagDataDescriptor;
  // Its signature, CRC-32 and compressed size: the next entry's header ends it.
  descriptor_owner.after_data = data_descriptor(entry_crc(descriptor_owner), 3, next_header, true, 8).substr(0, 16);
  struct Case {
    const char* label;
    std::vector<TestEntry> entries;
    const char* expected;
  } cases[] = {
      {"one local header named twice",
       {{.name = "a", .data = "abc"}, {.name = "a", .data = "abc", .offset = 0}},
       "The archive's entries \"a\" and \"a\" share bytes in the file, as a zip bomb's entries do"},
      // The first entry's data holds the second entry whole.
      {"an entry inside another's data",
       {{.name = "outer", .data = local_record(inner), .method = 0}, {.name = inner.name, .data = inner.data, .method = 0, .offset = 30 + 5}},
       "The archive's entries \"outer\" and \"inner\" share bytes in the file"},
      {"a data descriptor under the next local header",
       {descriptor_owner, {.name = "b", .data = "x", .method = 0}},
       "The archive's entries \"a\" and \"b\" share bytes in the file"},
      {"data that reaches into the central directory",
       {{.name = "x", .data = "x", .method = 0}, {.name = "a", .data = "abc", .method = 0, .compressed_size = 4}},
       "The archive's entry \"a\" reaches into the archive's central directory"},
      {"a data descriptor that is not there",
       {{.name = "a", .data = "abc", .flags = kFlagDataDescriptor}},
       "The archive's entry \"a\" has a data descriptor that does not match the central directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Result<std::vector<ZipEntry>> entries = read_zip_directory(MemorySource(make_zip(c.entries)));
    ASSERT_FALSE(entries.ok());
    EXPECT_NE(entries.error().one_line().find(c.expected), std::string::npos) << entries.error().one_line();
  }
}

TEST(ZipArchive, QuotesNamesSoThatNoneForgesOutput) {
  const std::pair<std::string, std::string> cases[] = {
      {"bin/quillet", "\"bin/quillet\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"a\nb\x1b[2J", "\"a\\x0ab\\x1b[2J\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"bad\xFF\xC3", "\"bad\\xff\\xc3\""},
      {"c1\xC2\x9B", "\"c1\\xc2\\x9b\""},
      // "doc/\u202Etxt.exe" would show as "doc/exe.txt".
      {"doc/\u202Etxt.exe", "\"doc/\\xe2\\x80\\xaetxt.exe\""},
      {"\u2066a\u2069\u061C", "\"\\xe2\\x81\\xa6a\\xe2\\x81\\xa9\\xd8\\x9c\""},
  };
  for (const auto& [name, quoted] : cases) EXPECT_EQ(quoted_entry_name(name), quoted);
}

}  // namespace
}  // namespace quillet::install
