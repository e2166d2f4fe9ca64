#include "platform/new_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/files.h"
#include "platform/read_only_file.h"
#include "store_test_support.h"

namespace quillet::platform {
namespace {

TEST(NewFile, IsWrittenWholeAndReadBackAtOffsets) {
  test_support::TempDir dir;
  const std::string path = dir.str("f");
  Result<NewFile> file = NewFile::create(path, false);
  ASSERT_TRUE(file.ok()) << file.error().one_line();
  ASSERT_TRUE(file->write("hello, ").ok());
  ASSERT_TRUE(file->write("world").ok());
  ASSERT_TRUE(file->close().ok());

  Result<ReadOnlyFile> read = ReadOnlyFile::open(path);
  ASSERT_TRUE(read.ok()) << read.error().one_line();
  EXPECT_EQ(read->size(), 12u);
  char buffer[5];
  ASSERT_TRUE(read->read_at(7, buffer, 5).ok());
  EXPECT_EQ(std::string(buffer, 5), "world");
  const Status beyond = read->read_at(10, buffer, 5);
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().message(), file_ends_early_error().message());
}

TEST(NewFile, NeverOpensWhatExists) {
  test_support::TempDir dir;
  test_support::write_bytes(dir.path() / "f", "keep");
  Result<NewFile> file = NewFile::create(dir.str("f"), false);
  EXPECT_FALSE(file.ok());
  EXPECT_EQ(test_support::read_bytes(dir.path() / "f"), "keep");
  EXPECT_FALSE(NewFile::create(dir.str("missing/f"), false).ok());
}

// An interrupted download's file goes on at its end; nothing but a regular file is
// opened, a link (whatever it leads to) least of all.
TEST(NewFile, AppendsOnlyToARegularFile) {
  test_support::TempDir dir;
  test_support::write_bytes(dir.path() / "f", "hello");
  uint64_t size = 0;
  Result<NewFile> file = NewFile::append_to(dir.str("f"), size);
  ASSERT_TRUE(file.ok()) << file.error().one_line();
  EXPECT_EQ(size, 5u);
  ASSERT_TRUE(file->write(", world").ok());
  ASSERT_TRUE(file->close().ok());
  EXPECT_EQ(test_support::read_bytes(dir.path() / "f"), "hello, world");

  EXPECT_FALSE(NewFile::append_to(dir.str(), size).ok());
  Result<NewFile> missing = NewFile::append_to(dir.str("missing"), size);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is_not_found());
  std::error_code linked;
  std::filesystem::create_symlink(dir.path() / "f", dir.path() / "link", linked);
  if (!linked) {
    Result<NewFile> through = NewFile::append_to(dir.str("link"), size);
    ASSERT_FALSE(through.ok());
    EXPECT_EQ(through.error().message(), not_a_regular_file_error().message());
    EXPECT_EQ(test_support::read_bytes(dir.path() / "f"), "hello, world");
  }
}

TEST(ReadOnlyFile, RefusesWhatIsNoFile) {
  test_support::TempDir dir;
  EXPECT_FALSE(ReadOnlyFile::open(dir.str()).ok());
  Result<ReadOnlyFile> missing = ReadOnlyFile::open(dir.str("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is_not_found());
}

// Another handle of the file, for another thread: read at the same time as the
// first, neither moves the other's place (on Windows a read moves its handle's file
// pointer, which a duplicated handle would share). That it is the same file even
// once another lies at its path: tests/unit/win32/file_edges_test.cpp.
TEST(ReadOnlyFile, ReopensTheFileForAnotherThread) {
  test_support::TempDir dir;
  std::string bytes(1 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  test_support::write_bytes(dir.path() / "f", bytes);
  Result<ReadOnlyFile> first = ReadOnlyFile::open(dir.str("f"));
  ASSERT_TRUE(first.ok()) << first.error().one_line();
  Result<ReadOnlyFile> second = first->reopen();
  ASSERT_TRUE(second.ok()) << second.error().one_line();
  EXPECT_EQ(second->size(), bytes.size());

  const auto read_all = [&](const ReadOnlyFile& file, size_t start, int* wrong) {
    char piece[4096];
    for (size_t round = 0; round < 2000; ++round) {
      const size_t offset = (start + round * 40'009) % (bytes.size() - sizeof piece);
      if (!file.read_at(offset, piece, sizeof piece).ok() || bytes.compare(offset, sizeof piece, piece, sizeof piece) != 0) {
        ++*wrong;
      }
    }
  };
  int wrong[2] = {0, 0};
  std::thread other(read_all, std::cref(*second), 500'000, &wrong[1]);
  read_all(*first, 0, &wrong[0]);
  other.join();
  EXPECT_EQ(wrong[0], 0);
  EXPECT_EQ(wrong[1], 0);
}

}  // namespace
}  // namespace quillet::platform
