#include "install/unpack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "install/incoming.h"
#include "platform/path.h"
#include "store_test_support.h"
#include "support/text.h"
#include "zip_test_support.h"

namespace quillet::install {
namespace {

namespace fs = std::filesystem;
using test_support::make_zip;
using test_support::MemorySource;
using test_support::TempDir;
using test_support::TestEntry;

// The program's name as archives store it on this platform.
std::string program_name() {
  std::string name(platform::kToolchainProgram);
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

std::vector<TestEntry> toolchain_entries() {
  return {
      {.name = "bin/", .data = "", .method = 0, .unix_mode = 040755},
      {.name = program_name(), .data = "the program", .unix_mode = 0100644},
      {.name = "share/doc/guide.txt", .data = std::string(100'000, 'g')},
      {.name = "share/tool.sh", .data = "#!/bin/sh\n", .method = 0, .unix_mode = 0100755},
      {.name = "empty/", .data = "", .method = 0, .unix_mode = 0, .dos_attributes = 0x10},
  };
}

class Unpack : public ::testing::Test {
 protected:
  std::string toolchains() const { return dir_.str("toolchains"); }
  fs::path version_dir() const { return dir_.path() / "toolchains" / "2026.2.0"; }
  fs::path incoming() const { return dir_.path() / "toolchains" / ".incoming"; }
  // Where the entry `name` is unpacked to.
  fs::path entry_path(const std::string& name) const { return version_dir() / fs::path(name).make_preferred(); }
  std::string config() const { return dir_.str("toolchains.json"); }

  Result<Unpacked> unpack(const std::vector<TestEntry>& entries, const UnpackProgress& on_entry = nullptr) {
    Result<platform::FileLock> lock = lock_version(toolchains(), "2026.2.0", config(), [] {});
    EXPECT_TRUE(lock.ok());
    return unpack_toolchain(MemorySource(make_zip(entries)), toolchains(), "2026.2.0", on_entry);
  }

  TempDir dir_;
};

TEST_F(Unpack, PutsTheWholeVersionInPlace) {
  Result<Unpacked> unpacked = unpack(toolchain_entries());
  ASSERT_TRUE(unpacked.ok()) << unpacked.error().one_line();
  EXPECT_FALSE(unpacked->already_present);
  EXPECT_EQ(fs::path(unpacked->directory), version_dir());
  EXPECT_EQ(test_support::read_bytes(version_dir() / platform::kToolchainProgram), "the program");
  EXPECT_EQ(test_support::read_bytes(version_dir() / "share" / "doc" / "guide.txt"), std::string(100'000, 'g'));
  EXPECT_TRUE(fs::is_directory(version_dir() / "empty"));
  // Only the version's lock file stays behind.
  EXPECT_EQ(test_support::listing(incoming()), "2026.2.0.lock\n");
  Result<bool> holds = holds_installation(toolchains(), "2026.2.0");
  ASSERT_TRUE(holds.ok());
  EXPECT_TRUE(*holds);
}

// Failures before, during and at the end of writing: none leaves the version's
// folder, and none leaves its incoming folder.
TEST_F(Unpack, AFailureLeavesNoVersionAndNoIncomingFolder) {
  std::vector<TestEntry> damaged_last = toolchain_entries();
  damaged_last.push_back({.name = "zz/last", .data = "data", .crc = 7});
  std::vector<TestEntry> cut_short = toolchain_entries();
  cut_short.insert(cut_short.begin() + 2, {.name = "lib/big", .data = std::string(300'000, 'b'), .size = 200'000});
  std::vector<TestEntry> hostile = toolchain_entries();
  hostile.push_back({.name = "../outside", .data = "x"});
  struct Case {
    const char* label;
    std::vector<TestEntry> entries;
    const char* expected;
  } cases[] = {
      {"CRC-32 of the last entry", damaged_last, "entry \"zz/last\" fails its CRC-32 check"},
      {"more bytes than declared", cut_short, "entry \"lib/big\" holds more bytes than the 200000 it declares"},
      {"hostile entry", hostile, "entry \"../outside\" has a \"..\" component"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Result<Unpacked> unpacked = unpack(c.entries);
    ASSERT_FALSE(unpacked.ok());
    EXPECT_NE(unpacked.error().one_line().find(c.expected), std::string::npos) << unpacked.error().one_line();
    EXPECT_FALSE(fs::exists(version_dir()));
    EXPECT_FALSE(fs::exists(dir_.path() / "outside"));
    EXPECT_EQ(test_support::listing(incoming()), "2026.2.0.lock\n");
  }
}

// What the archive's entries declare is judged before anything is written: the
// progress never hears of a first entry written, and no folder stays.
TEST_F(Unpack, RefusesABombBeforeWritingAnything) {
  uint64_t declared = 0;
  for (const TestEntry& entry : toolchain_entries()) declared += entry.data.size();
  const auto with = [](std::vector<TestEntry> more) {
    std::vector<TestEntry> entries = toolchain_entries();
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
  };
  const uint64_t half = uint64_t{1} << 63;
  struct Case {
    const char* label;
    std::vector<TestEntry> entries;
    const char* expected;
  } cases[] = {
      {"entries that share bytes", with({{.name = "bin/", .data = "", .method = 0, .unix_mode = 040755, .offset = 0}}),
       "entries \"bin/\" and \"bin/\" share bytes in the file"},
      {"files that declare a byte more than the limit",
       with({{.name = "big", .data = "x", .size = kMinUnpackLimit - declared + 1}}),
       "files would unpack to 16777217 bytes, more than the 16777216 that an archive of "},
      {"sizes whose sum passes 2^64",
       with({{.name = "a", .data = "x", .size = half, .zip64 = true}, {.name = "b", .data = "x", .size = half, .zip64 = true}}),
       "files would unpack to 18446744073709551615 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    bool written = false;
    Result<Unpacked> unpacked = unpack(c.entries, [&](size_t, size_t) { written = true; });
    ASSERT_FALSE(unpacked.ok());
    EXPECT_NE(unpacked.error().one_line().find(c.expected), std::string::npos) << unpacked.error().one_line();
    EXPECT_FALSE(written);
    EXPECT_FALSE(fs::exists(version_dir()));
    EXPECT_EQ(test_support::listing(incoming()), "2026.2.0.lock\n");
  }

  // At the limit the files are written, and the one that declares more than it holds
  // is refused by its own check.
  Result<Unpacked> unpacked = unpack(with({{.name = "big", .data = "x", .size = kMinUnpackLimit - declared}}));
  ASSERT_FALSE(unpacked.ok());
  EXPECT_NE(unpacked.error().one_line().find("entry \"big\" holds 1 bytes, fewer than the"), std::string::npos)
      << unpacked.error().one_line();
}

// An entry that fails while other threads write larger ones: its error is the one
// reported (not the stop it caused in the others), and nothing stays.
TEST_F(Unpack, TheFirstErrorStopsTheOtherThreadsAndIsReported) {
  std::vector<TestEntry> entries = toolchain_entries();
  // Stored, so that each takes many writes, and the archive is as large as they are.
  const std::string big(2'000'000, 'b');
  for (int i = 0; i < 4; ++i) entries.push_back({.name = "big/" + std::to_string(i), .data = big, .method = 0});
  entries.push_back({.name = "big/damaged", .data = "data", .crc = 7});
  Result<Unpacked> unpacked = unpack(entries);
  ASSERT_FALSE(unpacked.ok());
  EXPECT_NE(unpacked.error().one_line().find("entry \"big/damaged\" fails its CRC-32 check"), std::string::npos)
      << unpacked.error().one_line();
  EXPECT_FALSE(fs::exists(version_dir()));
  EXPECT_EQ(test_support::listing(incoming()), "2026.2.0.lock\n");
}

// The smallest archive and one of many files (20,000 through the command: see
// tests/e2e/test_install.py): every file arrives whole, and the progress hears each
// count once, in order, on the calling thread alone, whatever thread wrote the file.
TEST_F(Unpack, WritesArchivesOfOneEntryAndOfMany) {
  std::vector<TestEntry> many = {{.name = program_name(), .data = "the program"}};
  for (int i = 0; i < 2'000; ++i) {
    many.push_back({.name = "d" + std::to_string(i % 50) + "/" + std::to_string(i), .data = std::to_string(i),
                    .method = static_cast<uint16_t>(i % 2 == 0 ? 0 : 8)});
  }
  const struct {
    const char* label;
    std::vector<TestEntry> entries;
  } cases[] = {{"one entry", {{.name = program_name(), .data = "the program"}}}, {"2,001 entries", many}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<size_t> heard;
    std::set<std::thread::id> threads;
    Result<Unpacked> unpacked = unpack(c.entries, [&](size_t done, size_t total) {
      EXPECT_EQ(total, c.entries.size());
      heard.push_back(done);
      threads.insert(std::this_thread::get_id());
    });
    ASSERT_TRUE(unpacked.ok()) << unpacked.error().one_line();
    EXPECT_EQ(test_support::read_bytes(version_dir() / platform::kToolchainProgram), "the program");
    for (size_t i = 1; i < c.entries.size(); i += 97) {
      EXPECT_EQ(test_support::read_bytes(entry_path(c.entries[i].name)), c.entries[i].data) << c.entries[i].name;
    }
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), 0u);
    EXPECT_EQ(heard.back(), c.entries.size());
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()) &&
                std::adjacent_find(heard.begin(), heard.end()) == heard.end());
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    fs::rename(version_dir(), dir_.path() / c.label);
  }
}

// The check beside the unpack (the archive's SHA-256): nothing takes the version's
// name before it passed, and its failure is the error returned, over the archive's
// own (which it explains).
TEST_F(Unpack, NothingIsPutInPlaceBeforeTheCheckBesideItPassed) {
  std::vector<TestEntry> damaged = toolchain_entries();
  damaged.push_back({.name = "zz/last", .data = "data", .crc = 7});
  struct Case {
    const char* label;
    std::vector<TestEntry> entries;
    bool passes;
    const char* expected;  // nullptr: unpacked
  } cases[] = {
      {"passes once all is written", toolchain_entries(), true, nullptr},
      {"fails once all is written", toolchain_entries(), false, "not the archive the index describes"},
      {"fails on an archive that fails too", damaged, false, "not the archive the index describes"},
      {"passes on an archive that fails", damaged, true, "entry \"zz/last\" fails its CRC-32 check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The check waits until every file is written (or, where the archive fails, long
    // enough for the unpack to have given up) and looks whether the version is there.
    std::mutex mutex;
    std::condition_variable changed;
    bool written = false;
    std::optional<bool> in_place_during_check;
    const ArchiveCheck check = [&]() -> Status {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return written; });
      in_place_during_check = fs::exists(version_dir());
      return c.passes ? Status::success() : Status(Error("not the archive the index describes"));
    };
    const UnpackProgress progress = [&](size_t done, size_t total) {
      if (done < total) return;
      const std::lock_guard lock(mutex);
      written = true;
      changed.notify_all();
    };
    Result<platform::FileLock> lock = lock_version(toolchains(), "2026.2.0", config(), [] {});
    ASSERT_TRUE(lock.ok());
    Result<Unpacked> unpacked =
        unpack_toolchain(MemorySource(make_zip(c.entries)), toolchains(), "2026.2.0", progress, check);
    ASSERT_EQ(in_place_during_check, false);
    if (c.expected == nullptr) {
      ASSERT_TRUE(unpacked.ok()) << unpacked.error().one_line();
      EXPECT_TRUE(fs::exists(version_dir() / platform::kToolchainProgram));
      fs::remove_all(version_dir());
    } else {
      ASSERT_FALSE(unpacked.ok());
      EXPECT_EQ(unpacked.error().one_line().find(c.expected) != std::string::npos, true) << unpacked.error().one_line();
      EXPECT_FALSE(fs::exists(version_dir()));
    }
    EXPECT_EQ(test_support::listing(incoming()), "2026.2.0.lock\n");
  }
}

TEST(UnpackLimit, IsAHundredTimesTheArchiveOr16MiB) {
  const std::pair<uint64_t, uint64_t> cases[] = {
      {0, 16 << 20},
      {(16 << 20) / 100, 16 << 20},
      {1 << 20, 100 << 20},
      {uint64_t{3} << 30, uint64_t{300} << 30},
      {UINT64_MAX / 50, UINT64_MAX},
  };
  for (const auto& [archive, limit] : cases) EXPECT_EQ(max_unpacked_size(archive), limit) << archive;
}

TEST_F(Unpack, KeepsAVersionThatIsAlreadyInPlace) {
  fs::create_directories((version_dir() / platform::kToolchainProgram).parent_path());
  test_support::write_bytes(version_dir() / platform::kToolchainProgram, "first");
  Result<Unpacked> unpacked = unpack(toolchain_entries());
  ASSERT_TRUE(unpacked.ok()) << unpacked.error().one_line();
  EXPECT_TRUE(unpacked->already_present);
  EXPECT_EQ(test_support::read_bytes(version_dir() / platform::kToolchainProgram), "first");
  EXPECT_FALSE(fs::exists(version_dir() / "share"));
}

// A folder of the version's name that is no installation (no program) is not taken
// for one, nor replaced: the move fails and says where.
TEST_F(Unpack, RefusesToReplaceAFolderThatIsNoInstallation) {
  fs::create_directories(version_dir() / "stray");
  Result<Unpacked> unpacked = unpack(toolchain_entries());
  ASSERT_FALSE(unpacked.ok());
  EXPECT_EQ(unpacked.error().message(), "Failed to move " + (incoming() / "2026.2.0.unpack").string() + " to " +
                                            version_dir().string());
  EXPECT_EQ(test_support::listing(version_dir()), "stray\n");
  EXPECT_EQ(test_support::listing(incoming()), "2026.2.0.lock\n");
}

// Which entry of a listing of toolchains the name of a version opens: the exact name
// wins, and where names are told apart without letter case (Windows, here by the
// same folding on any system) another version's folder may be the one.
TEST(VersionEntry, FindsTheFolderThatTheNameOpens) {
  const std::vector<platform::DirectoryEntry> entries = {
      {"2026.1.0", false}, {std::nullopt, false}, {"1.0.0-RC.1", false}, {"1.0.0-Rc.2", true}, {"1.0.0-rc.2", false}};
  const NameKey windows = [](std::string_view name) { return ascii_lower(name); };
  const NameKey posix = [](std::string_view name) { return std::string(name); };
  const struct {
    const char* version;
    NameKey key;
    const char* found;  // nullptr: none
  } cases[] = {
      {"2026.1.0", posix, "2026.1.0"},
      {"1.0.0-rc.1", posix, nullptr},
      {"1.0.0-rc.1", windows, "1.0.0-RC.1"},
      {"1.0.0-RC.1", windows, "1.0.0-RC.1"},
      // The exact name wins over a name of another case before it.
      {"1.0.0-rc.2", windows, "1.0.0-rc.2"},
      {"1.0.0-RC.2", windows, "1.0.0-Rc.2"},
      {"2026.2.0", windows, nullptr},
  };
  for (const auto& c : cases) {
    const platform::DirectoryEntry* entry = version_entry(entries, c.version, c.key);
    SCOPED_TRACE(std::string(c.version) + (c.key == windows ? " (windows)" : " (posix)"));
    if (c.found == nullptr) {
      EXPECT_EQ(entry, nullptr) << *entry->name;
    } else {
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(*entry->name, c.found);
    }
  }
}

// What stands at the version's name, found before anything is fetched: the version
// whole, nothing, or what an unpack could neither use nor replace, with a help.
TEST_F(Unpack, FindsWhatStandsAtTheVersionsName) {
  Result<bool> found = find_installation(toolchains(), "2026.2.0");
  ASSERT_TRUE(found.ok()) << found.error().one_line();
  EXPECT_FALSE(*found);

  fs::create_directories(version_dir().parent_path());
  test_support::write_bytes(version_dir(), "a file");
  found = find_installation(toolchains(), "2026.2.0");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message(), "Cannot install 2026.2.0: " + version_dir().string() + " is a file");
  EXPECT_TRUE(found.error().help()->starts_with("an install puts a version only where nothing of its name is"));
  fs::remove(version_dir());

  fs::create_directories(version_dir() / "bin");
  found = find_installation(toolchains(), "2026.2.0");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message(), "Cannot install 2026.2.0: " + version_dir().string() +
                                         " is a folder without the toolchain's program (" +
                                         std::string(platform::kToolchainProgram) + ")");
  test_support::write_bytes(version_dir() / platform::kToolchainProgram, "the program");
  found = find_installation(toolchains(), "2026.2.0");
  ASSERT_TRUE(found.ok()) << found.error().one_line();
  EXPECT_TRUE(*found);

  // A folder of another version whose name differs only in letter case: Windows
  // opens it for this version, POSIX does not.
  const fs::path twin = version_dir().parent_path() / "2026.3.0-RC.1";
  fs::create_directories(twin / "bin");
  test_support::write_bytes(twin / platform::kToolchainProgram, "another version's program");
  found = find_installation(toolchains(), "2026.3.0-rc.1");
  if (platform::file_name_key("A") == "a") {
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().message(), "The folder " + twin.string() + " is not version 2026.3.0-rc.1: it holds "
                                       "2026.3.0-RC.1, and this system takes the two names, which differ only in "
                                       "letter case, for one folder");
    EXPECT_TRUE(found.error().help()->find("`quillet toolchain gc` deletes it") != std::string::npos);
  } else {
    ASSERT_TRUE(found.ok()) << found.error().one_line();
    EXPECT_FALSE(*found);
  }
}

TEST_F(Unpack, ReplacesWhatAKilledInstallLeft) {
  fs::create_directories(incoming() / "2026.2.0.unpack" / "bin");
  test_support::write_bytes(incoming() / "2026.2.0.unpack" / "half", "half");
  Result<Unpacked> unpacked = unpack(toolchain_entries());
  ASSERT_TRUE(unpacked.ok()) << unpacked.error().one_line();
  EXPECT_FALSE(fs::exists(version_dir() / "half"));
}

// Two installs of one version take turns on its lock: the first unpacks, the second
// finds the complete version and keeps it.
TEST_F(Unpack, TwoInstallsOfOneVersionEndWithOneCompleteCopy) {
  const std::string archive = make_zip(toolchain_entries());
  Result<Unpacked> results[2] = {Error("not run"), Error("not run")};
  std::vector<std::thread> installs;
  for (Result<Unpacked>& result : results) {
    installs.emplace_back([&] {
      Result<platform::FileLock> lock = lock_version(toolchains(), "2026.2.0", config(), [] {});
      if (!lock) return;
      result = unpack_toolchain(MemorySource(archive), toolchains(), "2026.2.0");
    });
  }
  for (std::thread& install : installs) install.join();
  ASSERT_TRUE(results[0].ok()) << results[0].error().one_line();
  ASSERT_TRUE(results[1].ok()) << results[1].error().one_line();
  EXPECT_NE(results[0]->already_present, results[1]->already_present);
  EXPECT_EQ(test_support::read_bytes(version_dir() / "share" / "doc" / "guide.txt"), std::string(100'000, 'g'));
  EXPECT_EQ(test_support::listing(incoming()), "2026.2.0.lock\n");
}

TEST_F(Unpack, ReadsTheArchiveFromAFile) {
  test_support::write_bytes(dir_.path() / "toolchain.zip", make_zip(toolchain_entries(), {.zip64_end = true}));
  Result<platform::ReadOnlyFile> file = platform::ReadOnlyFile::open(dir_.str("toolchain.zip"));
  ASSERT_TRUE(file.ok()) << file.error().one_line();
  Result<platform::FileLock> lock = lock_version(toolchains(), "2026.2.0", config(), [] {});
  ASSERT_TRUE(lock.ok());
  Result<Unpacked> unpacked = unpack_toolchain(ZipFileSource(std::move(*file)), toolchains(), "2026.2.0");
  ASSERT_TRUE(unpacked.ok()) << unpacked.error().one_line();
  EXPECT_EQ(test_support::read_bytes(version_dir() / "share" / "doc" / "guide.txt"), std::string(100'000, 'g'));
}

TEST_F(Unpack, RefusesAVersionThatIsNoVersion) {
  for (const char* version : {"..", "", "1.0", "../1.0.0", "1.0.0/x"}) {
    Result<Unpacked> unpacked = unpack_toolchain(MemorySource(make_zip(toolchain_entries())), toolchains(), version);
    ASSERT_FALSE(unpacked.ok()) << version;
    EXPECT_EQ(unpacked.error().message(), std::string("Not a version to install: \"") + version + "\"");
  }
  EXPECT_FALSE(fs::exists(incoming()));
}

// Only what an install makes is a leftover: a file VERSION.zip or VERSION.zip.partial
// or a folder VERSION.unpack of a semantic version, none a link.
TEST(IncomingLeftovers, AreTheFilesAndFoldersOfAnInstallOnly) {
  struct Case {
    const char* name;
    bool is_directory;
    bool is_link;
    std::optional<Leftover> leftover;
  };
  const Case cases[] = {
      {"1.0.0.zip", false, false, Leftover{"1.0.0", kArchiveKind}},
      {"1.0.0.unpack", true, false, Leftover{"1.0.0", kUnpackKind}},
      {"1.0.0.zip.partial", false, false, Leftover{"1.0.0", kPartialRecordKind}},
      {"2026.3.0-beta.1.zip", false, false, Leftover{"2026.3.0-beta.1", kArchiveKind}},
      {"1.0.0+build.7.unpack", true, false, Leftover{"1.0.0+build.7", kUnpackKind}},
      // A prerelease may end in "zip": the longest kind is the name's.
      {"1.0.0-rc.zip.zip.partial", false, false, Leftover{"1.0.0-rc.zip", kPartialRecordKind}},
      // Of the wrong kind, or a link: not what an install made.
      {"1.0.0.zip", true, false, std::nullopt},
      {"1.0.0.unpack", false, false, std::nullopt},
      {"1.0.0.zip.partial", true, false, std::nullopt},
      {"1.0.0.zip", false, true, std::nullopt},
      {"1.0.0.zip.partial", false, true, std::nullopt},
      {"1.0.0.unpack", true, true, std::nullopt},
      // The lock files stay, and every other name is not an install's.
      {"1.0.0.lock", false, false, std::nullopt},
      {"report.docx", false, false, std::nullopt},
      {"photo.jpg", false, false, std::nullopt},
      {"project.d", true, false, std::nullopt},
      {"x.zip", false, false, std::nullopt},
      {"x.zip.partial", false, false, std::nullopt},
      {"1.0.zip", false, false, std::nullopt},
      {"v1.0.0.zip", false, false, std::nullopt},
      {"1.0.0.ZIP", false, false, std::nullopt},
      {"1.0.0.zip.part", false, false, std::nullopt},
      {"1.0.0.partial", false, false, std::nullopt},
      {"1.0.0.download", false, false, std::nullopt},
      {"1.0.0zip", false, false, std::nullopt},
      {".zip", false, false, std::nullopt},
      {"zip", false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(leftover_of(platform::DirectoryEntry{c.name, c.is_link, c.is_directory}), c.leftover)
        << c.name << (c.is_directory ? " (folder)" : "") << (c.is_link ? " (link)" : "");
  }
  EXPECT_EQ(leftover_of(platform::DirectoryEntry{std::nullopt, false, false}), std::nullopt);
}

// Leftovers go unless a running install holds their version's lock; lock files and
// what is no install's stay.
TEST_F(Unpack, RemovesLeftoversThatNoInstallHolds) {
  fs::create_directories(incoming() / "1.0.0.unpack" / "bin");
  test_support::write_bytes(incoming() / "1.0.0.zip", "partial");
  fs::create_directories(incoming() / "2.0.0-beta.1.unpack");
  fs::create_directories(incoming() / "3.0.0.zip" / "kept");
  for (const char* name : {"README", "notes.txt", "x.y", "1.0.0.download"}) {
    test_support::write_bytes(incoming() / name, "not an install's");
  }
  Result<platform::FileLock> running = lock_version(toolchains(), "2.0.0-beta.1", config(), [] {});
  ASSERT_TRUE(running.ok());

  Result<platform::RealDirectory> opened = prepare_toolchains(toolchains());
  ASSERT_TRUE(opened.ok()) << opened.error().one_line();
  Result<std::optional<platform::RealDirectory>> found = find_incoming(*opened);
  ASSERT_TRUE(found.ok() && found->has_value());
  const Status removed = remove_incoming_leftovers(toolchains(), **found, config(), PartialDownloads::removed);
  ASSERT_TRUE(removed.ok()) << removed.error().one_line();
  EXPECT_EQ(test_support::listing(incoming()),
            "1.0.0.download\n1.0.0.lock\n2.0.0-beta.1.lock\n2.0.0-beta.1.unpack\n3.0.0.zip\nREADME\nnotes.txt\nx.y\n");

  Result<std::optional<platform::FileLock>> again = try_lock_version(toolchains(), "2.0.0-beta.1", config());
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->has_value());

  // Without the folder there is nothing to find, and nothing is made. (On Windows
  // the folder cannot be removed while it is held open.)
  found = std::optional<platform::RealDirectory>();
  running = platform::FileLock();
  fs::remove_all(incoming());
  found = find_incoming(*opened);
  ASSERT_TRUE(found.ok()) << found.error().one_line();
  EXPECT_FALSE(found->has_value());
  EXPECT_FALSE(fs::exists(incoming()));
}

// An install's sweep keeps a download with its record for the next install to
// resume; either one alone is a leftover, and gc's sweep takes both.
TEST_F(Unpack, AnInstallsSweepKeepsAResumableDownloadAndGcsDoesNot) {
  fs::create_directories(incoming() / "1.0.0.unpack");
  for (const char* name : {"1.0.0.zip", "1.0.0.zip.partial", "2.0.0.zip", "3.0.0.zip.partial"}) {
    test_support::write_bytes(incoming() / name, "partial");
  }
  Result<platform::RealDirectory> opened = prepare_toolchains(toolchains());
  ASSERT_TRUE(opened.ok()) << opened.error().one_line();
  {
    Result<std::optional<platform::RealDirectory>> found = find_incoming(*opened);
    ASSERT_TRUE(found.ok() && found->has_value());
    ASSERT_TRUE(remove_incoming_leftovers(toolchains(), **found, config(), PartialDownloads::kept).ok());
  }
  EXPECT_EQ(test_support::listing(incoming()),
            "1.0.0.lock\n1.0.0.zip\n1.0.0.zip.partial\n2.0.0.lock\n3.0.0.lock\n");
  {
    Result<std::optional<platform::RealDirectory>> found = find_incoming(*opened);
    ASSERT_TRUE(found.ok() && found->has_value());
    ASSERT_TRUE(remove_incoming_leftovers(toolchains(), **found, config(), PartialDownloads::removed).ok());
  }
  EXPECT_EQ(test_support::listing(incoming()), "1.0.0.lock\n2.0.0.lock\n3.0.0.lock\n");
}

}  // namespace
}  // namespace quillet::install
