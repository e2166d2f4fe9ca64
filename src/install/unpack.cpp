#include "install/unpack.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "install/entry_rules.h"
#include "install/incoming.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/new_file.h"
#include "platform/path.h"
#include "support/semver.h"

namespace quillet::install {

namespace {

// The program's path as an archive stores it: '/' between components.
std::string program_entry_name() {
  std::string name(platform::kToolchainProgram);
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// An entry's path under `folder`, joined a component at a time so that it takes
// this platform's separators. The name has passed entry_name_problem.
std::string entry_path(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!name.empty() && name.back() == '/') name.remove_suffix(1);
  while (!name.empty()) {
    const size_t slash = name.find('/');
    path = platform::path_join(path, name.substr(0, slash));
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
  }
  return path;
}

// Refuses an archive whose files declare more than it may unpack to, before anything
// is written.
Status check_unpacked_size(const std::vector<ZipEntry>& entries, uint64_t archive_size) {
  uint64_t total = 0;
  for (const ZipEntry& entry : entries) {
    if (entry_kind(entry) != EntryKind::File) continue;
    total = entry.size > std::numeric_limits<uint64_t>::max() - total ? std::numeric_limits<uint64_t>::max()
                                                                      : total + entry.size;
  }
  const uint64_t limit = max_unpacked_size(archive_size);
  if (total <= limit) return Status::success();
  return Error("The archive's files would unpack to " + std::to_string(total) + " bytes, more than the " +
               std::to_string(limit) + " that an archive of " + std::to_string(archive_size) +
               " bytes may unpack to (" + std::to_string(kMaxUnpackRatio) +
               " times its size, or " + std::to_string(kMinUnpackLimit >> 20) +
               " MiB if that is more): no toolchain compresses so well, a zip bomb does");
}

Status create_folder(const std::string& path) {
  if (Status made = platform::create_directories(path); !made) {
    return std::move(made).error().context("Failed to create directory: " + path);
  }
  return Status::success();
}

// The threads that write an archive's files, at most. Natively inflating scales
// with the cores; under Wine every create, first write and close of a file is a
// request that wineserver serves one at a time, and 4 threads keep it busy; on two
// cores 4 threads lose nothing against 2 (bench/unpack_choices.sh).
constexpr size_t kMaxWriters = 4;

// How often the calling thread passes on how many files are written: Progress
// redraws at most every 100 ms.
constexpr std::chrono::milliseconds kProgressInterval{50};

// The archive's check (ArchiveCheck) on a thread of its own, from the start of the
// unpack to finish().
class CheckBeside {
 public:
  explicit CheckBeside(const ArchiveCheck& check) {
    if (!check) return;
    try {
      thread_ = std::jthread([this, &check] { record(check()); });
    } catch (const std::system_error&) {
      // No thread to be had: the check runs first, on this thread.
      record(check());
    }
  }

  // Whether it has failed by now; false while it runs.
  bool failed() const { return failed_.load(std::memory_order_acquire); }

  // Waits for its end: its result.
  Status finish() {
    if (thread_.joinable()) thread_.join();
    return status_;
  }

 private:
  void record(Status status) {
    status_ = std::move(status);
    failed_.store(!status_.ok(), std::memory_order_release);
  }

  Status status_;
  std::atomic<bool> failed_{false};
  // Last, so that it is joined before the rest goes.
  std::jthread thread_;
};

// What the threads that write the files share: the next file to take, how many are
// written, and the first error, which stops the others.
class Writers {
 public:
  Writers(const std::vector<const ZipEntry*>& files, const CheckBeside& check) : files_(files), check_(check) {}

  // The next file to write; none once all are taken or the work has stopped.
  const ZipEntry* take() {
    if (stopped()) return nullptr;
    const size_t next = next_.fetch_add(1, std::memory_order_relaxed);
    return next < files_.size() ? files_[next] : nullptr;
  }

  void count_written() { written_.fetch_add(1, std::memory_order_relaxed); }
  size_t written() const { return written_.load(std::memory_order_relaxed); }

  // Whether to stop: a writer failed, or the check did.
  bool stopped() const { return failed_.load(std::memory_order_relaxed) || check_.failed(); }

  // Keeps the first error: what fails once the work has stopped follows from that
  // error (a writer stopped midway), or from the archive that the check refused.
  void fail(Error error) {
    const std::lock_guard lock(mutex_);
    if (!stopped()) first_error_ = std::move(error);
    failed_.store(true, std::memory_order_relaxed);
  }

  // A writer's last act.
  void finished() {
    const std::lock_guard lock(mutex_);
    ++finished_;
    all_finished_.notify_all();
  }

  // Waits until `count` writers have finished, calling `tick` every interval.
  void wait(size_t count, const std::function<void()>& tick) {
    std::unique_lock lock(mutex_);
    while (finished_ < count) {
      all_finished_.wait_for(lock, kProgressInterval);
      lock.unlock();
      tick();
      lock.lock();
    }
  }

  // Once every writer has finished.
  std::optional<Error> first_error() const { return first_error_; }

 private:
  const std::vector<const ZipEntry*>& files_;
  const CheckBeside& check_;
  std::atomic<size_t> next_{0};
  std::atomic<size_t> written_{0};
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::condition_variable all_finished_;
  size_t finished_ = 0;
  std::optional<Error> first_error_;
};

// Why a writer stopped midway: never reported, since the error that stopped it is.
Error stopped_error() { return Error("the unpack was stopped"); }

Status write_file(const ZipSource& archive, ZipEntryReader& reader, const ZipEntry& entry, const std::string& path,
                  bool executable, const Writers& writers) {
  Result<platform::NewFile> file = platform::NewFile::create(path, executable);
  if (!file) return std::move(file).error().context("Failed to create file: " + path);
  Status extracted = reader.extract(archive, entry, [&](std::string_view chunk) -> Status {
    if (writers.stopped()) return stopped_error();
    if (Status written = file->write(chunk); !written) {
      return std::move(written).error().context("Failed to write file: " + path);
    }
    return Status::success();
  });
  if (!extracted) return extracted;
  if (Status closed = file->close(); !closed) return std::move(closed).error().context("Failed to close file: " + path);
  return Status::success();
}

// One writer: takes the next file until none is left, reading the archive through
// `archive`, its own.
void write_files(const ZipSource& archive, const std::string& folder, Writers& writers) {
  ZipEntryReader reader;
  const std::string program = program_entry_name();
  while (const ZipEntry* entry = writers.take()) {
    const bool executable = entry->name == program || entry_is_executable(*entry);
    if (Status written = write_file(archive, reader, *entry, entry_path(folder, entry->name), executable, writers);
        !written) {
      writers.fail(std::move(written).error());
      break;
    }
    writers.count_written();
  }
  writers.finished();
}

Status write_entries(const ZipSource& archive, const std::vector<ZipEntry>& entries, const std::string& folder,
                     const UnpackProgress& on_entry, CheckBeside& check) {
  // Each count once, 0 first.
  std::optional<size_t> reported;
  const auto report = [&](size_t done) {
    if (!on_entry || reported == done) return;
    reported = done;
    on_entry(done, entries.size());
  };
  report(0);
  if (Status made = create_folder(folder); !made) return made;
  // The folders first, on this thread: every folder entry and every file's parent,
  // each after its own parent (a name sorts after its prefixes).
  std::set<std::string_view> folders;
  std::vector<const ZipEntry*> files;
  for (const ZipEntry& entry : entries) {
    std::string_view name = entry.name;
    if (entry_kind(entry) == EntryKind::Folder) {
      if (!name.empty() && name.back() == '/') name.remove_suffix(1);
      folders.insert(name);
      continue;
    }
    files.push_back(&entry);
    if (const size_t slash = name.rfind('/'); slash != std::string_view::npos) folders.insert(name.substr(0, slash));
  }
  for (std::string_view name : folders) {
    if (Status made = create_folder(entry_path(folder, name)); !made) return made;
  }
  const size_t folder_entries = entries.size() - files.size();
  report(folder_entries);

  // Each writer reads the archive through a source of its own.
  std::vector<std::unique_ptr<ZipSource>> sources;
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  while (sources.size() < std::min({kMaxWriters, cores, files.size()})) {
    Result<std::unique_ptr<ZipSource>> source = archive.reopen();
    if (!source) return std::move(source).error().context("Failed to open the archive again for another thread");
    sources.push_back(std::move(source).value());
  }
  Writers writers(files, check);
  std::vector<std::jthread> threads;
  for (const std::unique_ptr<ZipSource>& source : sources) {
    try {
      threads.emplace_back(write_files, std::cref(*source), std::cref(folder), std::ref(writers));
    } catch (const std::system_error& error) {
      writers.fail(Error(std::string("Failed to start a thread to unpack with: ") + error.what()));
      break;
    }
  }
  writers.wait(threads.size(), [&] { report(folder_entries + writers.written()); });
  threads.clear();
  if (std::optional<Error> error = writers.first_error()) return std::move(*error);
  if (check.failed()) return check.finish();
  report(entries.size());
  return Status::success();
}

// Deletes the folder `name` that this install made in `incoming`, when a later step
// failed. What cannot be deleted now stays for remove_incoming_leftovers: the failure
// already reported matters more.
void discard(const platform::RealDirectory& incoming, const std::string& name) { (void)incoming.remove_tree(name); }

}  // namespace

uint64_t max_unpacked_size(uint64_t archive_size) {
  const uint64_t most = std::numeric_limits<uint64_t>::max();
  return std::max(kMinUnpackLimit, archive_size > most / kMaxUnpackRatio ? most : archive_size * kMaxUnpackRatio);
}

Result<bool> holds_installation(const std::string& toolchains_dir, const std::string& version) {
  const std::string program = platform::path_join(platform::path_join(toolchains_dir, version),
                                                  platform::kToolchainProgram);
  Result<bool> exists = platform::path_exists(program);
  if (!exists) return std::move(exists).error().context("Failed to look for the toolchain's program: " + program);
  return exists;
}

const platform::DirectoryEntry* version_entry(const std::vector<platform::DirectoryEntry>& entries,
                                              std::string_view version, NameKey key) {
  const platform::DirectoryEntry* same_key = nullptr;
  const std::string wanted = key(version);
  for (const platform::DirectoryEntry& entry : entries) {
    if (!entry.name) continue;
    if (*entry.name == version) return &entry;
    if (same_key == nullptr && key(*entry.name) == wanted) same_key = &entry;
  }
  return same_key;
}

Result<bool> find_installation(const std::string& toolchains_dir, const std::string& version) {
  Result<std::vector<platform::DirectoryEntry>> entries = platform::list_directory(toolchains_dir);
  if (!entries) {
    if (entries.error().is_not_found()) return false;
    return std::move(entries).error().context("Failed to list directory: " + toolchains_dir);
  }
  const platform::DirectoryEntry* entry = version_entry(*entries, version, platform::file_name_key);
  if (entry == nullptr) return false;
  const std::string path = platform::path_join(toolchains_dir, version);
  if (*entry->name != version) {
    const std::string& other = *entry->name;
    return Error("The folder " + platform::path_join(toolchains_dir, other) + " is not version " + version +
                 ": it holds " + other + ", and this system takes the two names, which differ only in letter case, "
                 "for one folder")
        .with_help("if no toolchain uses " + other + " (`quillet toolchain list` shows their versions), "
                   "`quillet toolchain gc` deletes it; then run the command again");
  }
  std::string in_the_way;
  Result<platform::FileInfo> info = platform::file_info(path);
  if (!info) {
    if (!info.error().is_not_found()) return std::move(info).error().context("Failed to look at " + path);
    // Listed, yet nothing opens: a link whose target is gone, or an entry deleted
    // since the listing.
    if (!entry->is_link) return false;
    in_the_way = "a link that leads nowhere";
  } else if (!info->is_directory) {
    in_the_way = entry->is_link ? "a link to a file" : "a file";
  } else {
    Result<bool> holds = holds_installation(toolchains_dir, version);
    if (!holds || *holds) return holds;
    in_the_way = std::string(entry->is_link ? "a link to a folder" : "a folder") +
                 " without the toolchain's program (" + std::string(platform::kToolchainProgram) + ")";
  }
  return Error("Cannot install " + version + ": " + path + " is " + in_the_way)
      .with_help("an install puts a version only where nothing of its name is, and deletes only what it made: move " +
                 path + " away or delete it, then run the command again");
}

namespace {

Result<Unpacked> unpack_beside(const ZipSource& archive, const std::string& toolchains_dir, const std::string& version,
                               const UnpackProgress& on_entry, CheckBeside& check) {
  const std::string target = platform::path_join(toolchains_dir, version);

  Result<std::vector<ZipEntry>> entries = read_zip_directory(archive);
  if (!entries) return std::move(entries).error();
  if (Status checked = check_entries(*entries, program_entry_name()); !checked) return std::move(checked).error();
  if (Status bounded = check_unpacked_size(*entries, archive.size()); !bounded) return std::move(bounded).error();

  Result<bool> present = holds_installation(toolchains_dir, version);
  if (!present) return std::move(present).error();
  if (*present) return Unpacked{target, true};

  // What is deleted in the incoming folder is deleted in the folder checked to be a
  // real one (see incoming.h).
  Result<platform::RealDirectory> toolchains = prepare_toolchains(toolchains_dir);
  if (!toolchains) return std::move(toolchains).error();
  Result<platform::RealDirectory> incoming = prepare_incoming(*toolchains);
  if (!incoming) return std::move(incoming).error();
  // The version's lock is held, so what lies at the incoming folder's name is left
  // by an install that ended early.
  const std::string name = incoming_name(version, kUnpackKind);
  const std::string folder = platform::path_join(incoming->path(), name);
  if (Status cleared = incoming->remove_tree(name); !cleared && !cleared.error().is_not_found()) {
    return std::move(cleared).error().context("Failed to remove what an install left: " + folder);
  }
  if (Status written = write_entries(archive, *entries, folder, on_entry, check); !written) {
    discard(*incoming, name);
    return std::move(written).error();
  }
  // Nothing of the archive takes the version's name before its check has passed.
  if (Status checked = check.finish(); !checked) {
    discard(*incoming, name);
    return std::move(checked).error();
  }
  Status moved = platform::move_directory_into_place(folder, target);
  if (moved) return Unpacked{target, false};
  // Something put the version there meanwhile (installs take turns on the version's
  // lock, but a user may unpack one by hand): that copy is used.
  Result<bool> raced = holds_installation(toolchains_dir, version);
  discard(*incoming, name);
  if (raced && *raced) return Unpacked{target, true};
  return std::move(moved).error().context("Failed to move " + folder + " to " + target);
}

}  // namespace

Result<Unpacked> unpack_toolchain(const ZipSource& archive, const std::string& toolchains_dir,
                                  const std::string& version, const UnpackProgress& on_entry,
                                  const ArchiveCheck& check) {
  if (!is_semantic_version(version)) return Error("Not a version to install: \"" + version + "\"");
  CheckBeside beside(check);
  Result<Unpacked> unpacked = unpack_beside(archive, toolchains_dir, version, on_entry, beside);
  // An archive that its check refused explains whatever else went wrong.
  if (Status checked = beside.finish(); !checked) return std::move(checked).error();
  return unpacked;
}

}  // namespace quillet::install
