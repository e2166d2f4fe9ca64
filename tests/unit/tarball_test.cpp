// quillet's Linux release is a gzip-compressed tar archive: the files a self-update
// takes out of it, as GNU tar (and POSIX ustar and pax writers) lay them out, and
// what a damaged or oversized archive is refused for.
#include "install/tarball.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zip_test_support.h"

namespace quillet::install {
namespace {

using test_support::MemorySource;

struct TarEntry {
  std::string name;
  std::string data;
  char type = '0';
  unsigned mode = 0755;
  // ustar's prefix field, which POSIX writers fill for a long path.
  std::string prefix = "";
  bool gnu_magic = true;
};

void put_octal(std::string& header, size_t offset, size_t width, uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
  header.replace(offset, width - 1, text);
}

std::string tar_header(const TarEntry& entry) {
  std::string header(512, '\0');
  header.replace(0, entry.name.size(), entry.name);
  put_octal(header, 100, 8, entry.mode);
  put_octal(header, 108, 8, 0);
  put_octal(header, 116, 8, 0);
  put_octal(header, 124, 12, entry.data.size());
  put_octal(header, 136, 12, 1700000000);
  header[156] = entry.type;
  header.replace(257, 8, entry.gnu_magic ? std::string("ustar  \0", 8) : std::string("ustar\0" "00", 8));
  header.replace(345, entry.prefix.size(), entry.prefix);
  header.replace(148, 8, "        ");
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  char checksum[8];
  std::snprintf(checksum, sizeof checksum, "%06o", sum);
  header.replace(148, 7, std::string(checksum, 6) + '\0');
  return header;
}

std::string tar(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const TarEntry& entry : entries) {
    out += tar_header(entry) + entry.data;
    out.append((512 - entry.data.size() % 512) % 512, '\0');
  }
  return out + std::string(1024, '\0');
}

std::string gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string pax_record(const std::string& key, const std::string& value) {
  const std::string body = " " + key + "=" + value + "\n";
  std::string length = std::to_string(body.size());
  length = std::to_string(body.size() + length.size());
  return length + body;
}

constexpr std::string_view kWanted[] = {"bin/quillet-fetch", "bin/quillet"};
constexpr uint64_t kLimit = 1 << 20;

Result<std::map<std::string, TarballFile>> read(const std::string& archive, uint64_t file_limit = kLimit,
                                                uint64_t total_limit = 16 * kLimit) {
  const MemorySource source(archive);
  return read_tarball_files(source, kWanted, file_limit, total_limit);
}

// As package.sh writes it (GNU tar: folders, texts, the programs), and as other
// writers do: "./" before names, a long name in a GNU 'L' entry, a ustar prefix, a pax
// path; what is not asked for is passed over, and a file that is missing is absent.
TEST(Tarball, ReadsTheNamedFilesAsTarWritersLayThemOut) {
  const std::string program(70000, 'q');
  const std::string release = tar({{"LICENSE", "licence", '0', 0644},
                                    {"bin", "", '5', 0755},
                                    {"bin/quillet", program},
                                    {"bin/quillet-fetch", "fetch"},
                                    {"bin/link", "", '2'}});
  Result<std::map<std::string, TarballFile>> files = read(gzip(release));
  ASSERT_TRUE(files.ok()) << files.error().one_line();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ(files->at("bin/quillet").bytes, program);
  EXPECT_EQ(files->at("bin/quillet").mode, 0755u);
  EXPECT_EQ(files->at("bin/quillet-fetch").bytes, "fetch");

  files = read(gzip(tar({{"././LongLink", "bin/quillet", 'L'}, {std::string(100, 'n'), "long"},
                         {"./bin/quillet-fetch", "dotted"}})));
  ASSERT_TRUE(files.ok()) << files.error().one_line();
  EXPECT_EQ(files->at("bin/quillet").bytes, "long");
  EXPECT_EQ(files->at("bin/quillet-fetch").bytes, "dotted");
  files = read(gzip(tar({{"quillet", "by prefix", '0', 0700, "bin", false}})));
  ASSERT_TRUE(files.ok()) << files.error().one_line();
  EXPECT_EQ(files->at("bin/quillet").bytes, "by prefix");
  EXPECT_EQ(files->at("bin/quillet").mode, 0700u);
  EXPECT_FALSE(files->contains("bin/quillet-fetch"));
  files = read(gzip(tar({{"x", pax_record("path", "bin/quillet") + pax_record("mtime", "1.5"), 'x'},
                         {"short", "by pax"}})));
  ASSERT_TRUE(files.ok()) << files.error().one_line();
  EXPECT_EQ(files->at("bin/quillet").bytes, "by pax");
}

TEST(Tarball, RefusesWhatIsNoWholeArchiveOrTooLarge) {
  const std::string good = tar({{"bin/quillet", std::string(5000, 'q')}});
  std::string bad_checksum = good;
  bad_checksum[0] = 'c';
  const std::string compressed = gzip(good);
  const struct {
    std::string archive;
    uint64_t file_limit;
    uint64_t total_limit;
    const char* cause;
  } cases[] = {
      {good, kLimit, kLimit, "the data is no gzip stream (zlib: incorrect header check)"},
      {gzip(bad_checksum), kLimit, kLimit, "a header's checksum does not match: this is no tar archive"},
      {compressed.substr(0, compressed.size() / 2), kLimit, kLimit, "the gzip stream ends early"},
      {gzip(good.substr(0, 1024)), kLimit, kLimit, "the archive ends before its last entry does"},
      {compressed, 4999, kLimit, "the file \"bin/quillet\" holds 5000 bytes, more than 4999"},
      {compressed, kLimit, 4096, "it inflates to more than 4096 bytes"},
      {gzip(tar({{"x", "99 path=bin\n", 'x'}, {"f", ""}})), kLimit, kLimit, "a pax header is out of form"},
      {gzip(tar({{"bin/quillet", "a"}, {"./bin/quillet", "b"}})), kLimit, kLimit,
       "the archive holds \"bin/quillet\" twice"},
  };
  for (const auto& c : cases) {
    Result<std::map<std::string, TarballFile>> files = read(c.archive, c.file_limit, c.total_limit);
    ASSERT_FALSE(files.ok()) << c.cause;
    EXPECT_NE(files.error().one_line().find(c.cause), std::string::npos)
        << c.cause << "\n  gave: " << files.error().one_line();
  }
}

}  // namespace
}  // namespace quillet::install
