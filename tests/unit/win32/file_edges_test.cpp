// Windows edges of the file and console operations. Wine enforces neither MAX_PATH
// nor the drive root's answer to CreateDirectoryW, so these show that the calls
// work in the forms used; the rules themselves are tested as pure functions
// (extended_length_path_test.cpp, console_chunks_test.cpp).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/atomic_file.h"
#include "platform/console.h"
#include "platform/directories.h"
#include "platform/path.h"
#include "platform/read_only_file.h"
#include "ci_skip.h"
#include "store_test_support.h"
#include "win32/under_wine.h"

namespace quillet::platform {
namespace {

using test_support::read_bytes;
using test_support::running_under_wine;
using test_support::TempDir;

// ReOpenFile opens the file object that the handle holds (learn.microsoft.com/
// windows/win32/api/winbase/nf-winbase-reopenfile): a file put at its path since
// is not the one reopened, so the unpack's threads read the copy that was hashed.
TEST(FileEdges, AReopenedFileIsTheFileNotWhatItsPathNamesNow) {
  if (running_under_wine()) {
    GTEST_SKIP() << "Wine's ReOpenFile opens the file again by the path it was opened with; there the install "
                    "reopens its copy right after opening it, in its own .incoming folder";
  }
  TempDir dir;
  test_support::write_bytes(dir.path() / "f", "the first file");
  Result<ReadOnlyFile> first = ReadOnlyFile::open(dir.str("f"));
  ASSERT_TRUE(first.ok()) << first.error().one_line();
  std::filesystem::rename(dir.path() / "f", dir.path() / "moved");
  test_support::write_bytes(dir.path() / "f", "another one");
  Result<ReadOnlyFile> second = first->reopen();
  ASSERT_TRUE(second.ok()) << second.error().one_line();
  char bytes[14];
  ASSERT_TRUE(second->read_at(0, bytes, sizeof bytes).ok());
  EXPECT_EQ(std::string(bytes, sizeof bytes), "the first file");
}

TEST(FileEdges, ATreeDeeperThanMaxPathCanBeMadeSavedListedMovedAndDeleted) {
  TempDir dir;
  std::string deep = dir.str();
  while (deep.size() < 2 * MAX_PATH) deep = path_join(deep, "a-directory-name-of-thirty-chars");
  const std::string target = path_join(deep, "toolchains.json");

  ASSERT_TRUE(create_directories(deep).ok());
  ASSERT_TRUE(replace_file_atomically(deep, target, "saved").ok());
  Result<std::vector<DirectoryEntry>> entries = list_directory(deep);
  ASSERT_TRUE(entries.ok()) << entries.error().one_line();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "toolchains.json");

  const std::string moved = path_join(path_parent(deep), "moved");
  ASSERT_TRUE(rename_path(deep, moved).ok());
  EXPECT_EQ(read_bytes(std::filesystem::path(L"\\\\?\\" + std::filesystem::path(moved).wstring()) /
                       "toolchains.json"),
            "saved");

  const std::string top = path_join(dir.str(), "a-directory-name-of-thirty-chars");
  const Status removed = remove_tree(top);
  ASSERT_TRUE(removed.ok()) << removed.error().one_line();
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(FileEdges, CreatingADriveRootThatExistsSucceeds) {
  // Windows may answer ERROR_ACCESS_DENIED here, Wine ERROR_ALREADY_EXISTS; an
  // existing directory is success either way.
  wchar_t system_directory[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system_directory, MAX_PATH), 2u);
  const std::string root = std::string(1, static_cast<char>(system_directory[0])) + ":\\";
  EXPECT_TRUE(create_directories(root).ok()) << root;
}

// The console of this process for one test: a new one when it has none.
class OwnConsole {
 public:
  OwnConsole() {
    created_ = AllocConsole() != 0;
    output_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    previous_ = GetStdHandle(STD_OUTPUT_HANDLE);
    if (valid()) SetStdHandle(STD_OUTPUT_HANDLE, output_);
  }
  ~OwnConsole() {
    SetStdHandle(STD_OUTPUT_HANDLE, previous_);
    if (valid()) CloseHandle(output_);
    if (created_) FreeConsole();
  }
  OwnConsole(const OwnConsole&) = delete;
  OwnConsole& operator=(const OwnConsole&) = delete;

  bool valid() const { return output_ != INVALID_HANDLE_VALUE; }
  HANDLE output() const { return output_; }

 private:
  bool created_ = false;
  HANDLE output_ = INVALID_HANDLE_VALUE;
  HANDLE previous_ = nullptr;
};

TEST(FileEdges, TheConsoleModeComesBackAfterEscapeSequences) {
  OwnConsole console;
  DWORD mode = 0;
  if (!console.valid() || !GetConsoleMode(console.output(), &mode)) {
    const std::string reason = "no console whose mode can be read (GetConsoleMode fails with " +
                               std::to_string(GetLastError()) + ")";
    // Wine 8 run without a terminal: CONOUT$ opens, but GetConsoleMode refuses it. A
    // console of its own, which Wine gives the e2e test's harness, shows the restore.
    if (running_under_wine()) {
      GTEST_SKIP() << reason << "; tests/e2e/test_process_control.py shows the restore in a Wine console";
    }
    SKIP_UNLESS_IN_CI(reason);
  }
  const DWORD original = mode & ~ENABLE_VIRTUAL_TERMINAL_PROCESSING;
  ASSERT_TRUE(SetConsoleMode(console.output(), original));
  {
    const EscapeSequences escapes(StdStream::Out);
    if (!escapes.enabled()) SKIP_UNLESS_IN_CI("this console has no virtual-terminal processing");
    ASSERT_TRUE(GetConsoleMode(console.output(), &mode));
    EXPECT_NE(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING, 0u);
  }
  ASSERT_TRUE(GetConsoleMode(console.output(), &mode));
  EXPECT_EQ(mode, original);
}

}  // namespace
}  // namespace quillet::platform
