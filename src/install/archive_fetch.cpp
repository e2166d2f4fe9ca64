#include "install/archive_fetch.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "install/partial_download.h"
#include "install/zip_archive.h"
#include "platform/directories.h"
#include "platform/new_file.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/read_only_file.h"
#include "platform/sha256.h"
#include "support/hex.h"
#include "support/text.h"

namespace quillet::install {

namespace {

// How many of an archive's first bytes a mismatch shows: enough for a proxy's HTML
// page or an error text to show what it is.
constexpr size_t kShownBytes = 64;

// Pieces in which an archive is copied from a folder index.
constexpr size_t kCopyChunk = size_t{1} << 20;

// What an interrupted download left for this fetch to go on from.
struct KeptDownload {
  uint64_t size = 0;
  std::string validator;
};

// Writes `text` as the new file `path`, whatever stood there gone first. One write
// of a new file: a kill leaves it whole or empty, never part of an old record, and
// one that a power failure tore fails the strict read and resumes nothing.
bool write_record(const std::string& path, std::string_view text) {
  if (!platform::remove_unless_real_directory(path)) return false;
  Result<platform::NewFile> file = platform::NewFile::create(path, false);
  if (!file) return false;
  if (file->write(text) && file->close()) return true;
  (void)platform::remove_unless_real_directory(path);
  return false;
}

// Where an archive's bytes go as they arrive: to a file, counted, hashed, and refused past the size that the index
// gives; the download ends once that size is in. With a record path, the copy that the server sends is recorded
// beside the file, for a later fetch to resume. A sink that does not `hash` leaves the archive's SHA-256 to
// PendingHash.
class ArchiveSink : public platform::DownloadSink {
 public:
  ArchiveSink(std::string path, const Archive& archive, bool hash, Progress& progress,
              const std::string* record_path)
      : path_(std::move(path)), archive_(archive), hash_bytes_(hash), progress_(progress), record_path_(record_path) {}

  // Starts the file empty.
  Status open() {
    drop_record();
    // Only a file or a link goes: a folder of the name is no fetch's, and creating the
    // file then fails with its path.
    if (Status cleared = platform::remove_unless_real_directory(path_); !cleared) {
      write_failed_ = true;
      return std::move(cleared).error().context("Failed to remove what an earlier fetch left: " + path_);
    }
    Result<platform::NewFile> file = platform::NewFile::create(path_, false);
    if (!file) {
      write_failed_ = true;
      return std::move(file).error().context("Failed to create file: " + path_);
    }
    file_.emplace(std::move(file).value());
    return Status::success();
  }

  // Goes on at the end of the file that an interrupted download left, whose bytes
  // are hashed first; false when it is not as the record says (and nothing is
  // written), and the fetch then starts the file empty.
  bool go_on_from(const KeptDownload& kept) {
    {
      // Closed before the file is opened to append: Windows shares it for reading only.
      Result<platform::ReadOnlyFile> file = platform::ReadOnlyFile::open(path_);
      if (!file || file->size() != kept.size) return false;
      std::vector<char> buffer(kCopyChunk);
      for (uint64_t offset = 0; offset < kept.size;) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(buffer.size(), kept.size - offset));
        if (!file->read_at(offset, buffer.data(), length)) return false;
        take(std::string_view(buffer.data(), length));
        offset += length;
      }
    }
    uint64_t size = 0;
    Result<platform::NewFile> appended = platform::NewFile::append_to(path_, size);
    if (!appended || size != kept.size) return false;
    file_.emplace(std::move(appended).value());
    recorded_ = kept.validator;
    start_ = kept.size;
    return true;
  }

  Status write(std::string_view bytes) override {
    if (bytes.size() > archive_.size - size_) {
      if (first_bytes_.size() < kShownBytes) first_bytes_ += bytes.substr(0, kShownBytes - first_bytes_.size());
      oversized_ = true;
      return Error("more bytes arrived than the index gives (" + std::to_string(archive_.size) + ")");
    }
    take(bytes);
    if (Status written = file_->write(bytes); !written) {
      write_failed_ = true;
      return std::move(written).error().context("Failed to write file: " + path_);
    }
    progress_.update(size_);
    return Status::success();
  }

  std::optional<uint64_t> expected_size() const override { return archive_.size; }

  Status restart() override {
    file_.reset();
    hash_ = platform::Sha256();
    size_ = 0;
    start_ = 0;
    first_bytes_.clear();
    progress_.update(0);
    return open();
  }

  Status body_begins(const std::optional<std::string>& validator) override {
    if (record_path_ == nullptr || validator == recorded_) return Status::success();
    drop_record();
    if (!validator) return Status::success();
    const std::optional<std::string> text = partial_download_text(
        PartialDownload{archive_.location.url, archive_.size, archive_.sha256, *validator});
    // A record that cannot be written costs the resume only, not the download.
    if (text && write_record(*record_path_, *text)) recorded_ = validator;
    return Status::success();
  }

  // Deletes the record: what the file holds is not to be resumed.
  void drop_record() {
    if (record_path_ != nullptr) (void)platform::remove_unless_real_directory(*record_path_);
    recorded_.reset();
  }

  // Closes the file and gives the digest of what arrived.
  Result<platform::Sha256Digest> finish() {
    if (Status closed = file_->close(); !closed) {
      write_failed_ = true;
      return std::move(closed).error().context("Failed to close file: " + path_);
    }
    file_.reset();
    return hash_.finish();
  }

  uint64_t size() const { return size_; }
  // Whether the file is worth resuming after a failure: it is recorded, this fetch
  // added to it, and neither the archive nor the disk failed.
  bool resumable() const { return recorded_ && size_ > start_ && !oversized_ && !write_failed_; }
  // Whether the bytes kept from an earlier download are still the file's beginning.
  bool goes_on_from_kept() const { return start_ > 0; }
  bool oversized() const { return oversized_; }
  // Whether the local file failed: a full disk, a denied write, not the source.
  bool write_failed() const { return write_failed_; }
  const std::string& first_bytes() const { return first_bytes_; }

 private:
  void take(std::string_view bytes) {
    if (first_bytes_.size() < kShownBytes) first_bytes_ += bytes.substr(0, kShownBytes - first_bytes_.size());
    if (hash_bytes_) hash_.update(bytes);
    size_ += bytes.size();
  }

  std::string path_;
  const Archive& archive_;
  bool hash_bytes_;
  Progress& progress_;
  const std::string* record_path_;
  std::optional<platform::NewFile> file_;
  platform::Sha256 hash_;
  uint64_t size_ = 0;
  uint64_t start_ = 0;  // the bytes kept from an earlier download
  std::optional<std::string> recorded_;
  bool oversized_ = false;
  bool write_failed_ = false;
  std::string first_bytes_;
};

// What an interrupted download of `archive` left at `path`, as its record at
// `record_path` tells: nothing unless the record is whole and names this archive's
// URL, size and SHA-256, and the file holds some of its bytes.
std::optional<KeptDownload> kept_download(const Archive& archive, const std::string& path,
                                          const std::string& record_path) {
  Result<platform::ReadOnlyFile> record = platform::ReadOnlyFile::open(record_path);
  if (!record || record->size() > kMaxPartialRecordBytes) return std::nullopt;
  std::string text(static_cast<size_t>(record->size()), '\0');
  if (!record->read_at(0, text.data(), text.size())) return std::nullopt;
  const std::optional<PartialDownload> partial = partial_download_from(text);
  if (!partial || partial->url != archive.location.url || partial->size != archive.size ||
      partial->sha256 != archive.sha256) {
    return std::nullopt;
  }
  Result<platform::ReadOnlyFile> file = platform::ReadOnlyFile::open(path);
  if (!file || file->size() == 0 || file->size() > archive.size) return std::nullopt;
  return KeptDownload{file->size(), partial->validator};
}

// Feeds the whole of `file`, opened from `path`, to `sink`.
Status copy_file_into(const platform::ReadOnlyFile& file, const std::string& path, platform::DownloadSink& sink) {
  std::vector<char> buffer(kCopyChunk);
  for (uint64_t offset = 0; offset < file.size();) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(buffer.size(), file.size() - offset));
    if (Status read = file.read_at(offset, buffer.data(), length); !read) {
      return std::move(read).error().context("Failed to read the archive " + escape_controls(path));
    }
    if (Status written = sink.write(std::string_view(buffer.data(), length)); !written) return written;
    offset += length;
  }
  return Status::success();
}

Status copy_archive_file(const std::string& path, platform::DownloadSink& sink) {
  Result<platform::ReadOnlyFile> file = platform::ReadOnlyFile::open(path);
  if (!file) return std::move(file).error().context("Failed to open the archive " + escape_controls(path));
  return copy_file_into(*file, path, sink);
}

// What arrived: its size, as mismatch_error shows it, and its first bytes.
struct Received {
  std::string size;
  std::string first_bytes;
};

Received received(const Archive& archive, const ArchiveSink& sink) {
  return {sink.oversized() ? "more than " + std::to_string(archive.size) + " bytes"
                           : std::to_string(sink.size()) + " bytes",
          sink.first_bytes()};
}

Error mismatch_error(const std::string& shown, const Archive& archive, const Received& got,
                     const std::optional<platform::Sha256Digest>& actual, std::string_view nothing_done) {
  const std::string got_hash = actual ? hex_text(*actual) : "not computed (the transfer was stopped)";
  return Error("it begins with " + quoted_entry_name(got.first_bytes))
      .context("received: SHA-256 " + got_hash + ", " + got.size)
      .context("expected: SHA-256 " + hex_text(archive.sha256) + ", " + std::to_string(archive.size) + " bytes")
      .context("The archive " + shown + " is not the one the release index describes")
      .with_help(
          std::string(nothing_done) + ". A proxy or captive portal may have answered in the server's place (an HTML page "
          "shows so), or the mirror holds another file than its index names: try again later, or ask whoever "
          "publishes the index");
}

// Takes a file's bytes only to hash them.
class HashingSink : public platform::DownloadSink {
 public:
  Status write(std::string_view bytes) override {
    hash_.update(bytes);
    return Status::success();
  }
  Status restart() override { return Status::success(); }
  Result<platform::Sha256Digest> finish() { return hash_.finish(); }

 private:
  platform::Sha256 hash_;
};

Result<platform::Sha256Digest> file_digest(const platform::ReadOnlyFile& file, const std::string& path) {
  HashingSink sink;
  if (Status read = copy_file_into(file, path, sink); !read) return std::move(read).error();
  Result<platform::Sha256Digest> digest = sink.finish();
  if (!digest) return std::move(digest).error().context("Failed to compute the SHA-256 of " + path);
  return digest;
}

}  // namespace

Status PendingHash::check(const platform::ReadOnlyFile& copy, const std::string& path) const {
  Result<platform::Sha256Digest> digest = file_digest(copy, path);
  if (!digest) return std::move(digest).error();
  if (copy.size() == archive_.size && *digest == archive_.sha256) return Status::success();
  return mismatch_error(archive_.location.shown(), archive_, {std::to_string(copy.size()) + " bytes", first_bytes_},
                        *digest, nothing_done_);
}

std::string write_failure_help(const Error& error, std::string_view folder) {
  const std::string where(folder);
  if (error.os_code() && platform::is_disk_full_code(*error.os_code())) {
    return "the disk that holds " + where + " is full: free space on it, then run the command again";
  }
  return "check that you may write in " + where + " and that its disk works, then run the command again";
}

Status fetch_archive(const Archive& archive, const std::string& path, const platform::DownloadOptions& options,
                     Progress& progress, std::string_view nothing_done, PartialRecord* partial,
                     std::optional<PendingHash>* pending) {
  const bool from_file = archive.location.kind == Location::Kind::file;
  const bool hash_later = from_file && pending != nullptr;
  const std::string shown = archive.location.shown();
  const auto write_failure = [&](Error error) {
    const std::string help = std::string(nothing_done) + ": " + write_failure_help(error, platform::path_parent(path));
    return std::move(error).with_help(help);
  };
  if (partial != nullptr) {
    partial->kept = false;
    // The copy replaces what an interrupted download left, so its record goes.
    if (from_file) (void)platform::remove_unless_real_directory(partial->path);
  }
  const std::string* record_path = partial != nullptr && !from_file ? &partial->path : nullptr;
  // A second run only when a resumed archive failed the check.
  for (bool first_run = true;; first_run = false) {
    std::optional<ArchiveSink> resumed;
    std::optional<KeptDownload> kept;
    if (first_run && record_path != nullptr) kept = kept_download(archive, path, *record_path);
    if (kept && !resumed.emplace(path, archive, true, progress, record_path).go_on_from(*kept)) kept.reset();
    std::optional<ArchiveSink> fresh;
    if (!kept) {
      fresh.emplace(path, archive, !hash_later, progress, record_path);
      if (Status opened = fresh->open(); !opened) return write_failure(std::move(opened).error());
    }
    ArchiveSink& sink = kept ? *resumed : *fresh;
    progress.begin(from_file ? "Copying" : "Downloading", shown, ProgressUnit::Bytes, archive.size,
                   kept ? kept->size : 0);
    Status fetched = Status::success();
    if (from_file) {
      fetched = copy_archive_file(archive.location.path, sink);
    } else if (kept && kept->size == archive.size) {
      // All of it came before the download was interrupted: the check below decides.
    } else if (Result<platform::Downloaded> downloaded =
                   platform::download(archive.location.url, options, sink,
                                      kept ? platform::ResumeFrom{kept->size, kept->validator} : platform::ResumeFrom{});
               !downloaded) {
      fetched = std::move(downloaded).error();
    }
    if (!fetched) {
      if (!sink.resumable()) sink.drop_record();
      if (sink.oversized()) return mismatch_error(shown, archive, received(archive, sink), std::nullopt, nothing_done);
      if (sink.write_failed()) return write_failure(fetched.error());
      Error failure = fetched.error().help()
                          ? std::move(fetched).error()
                          : Error(fetched.error()).with_help(
                                std::string(nothing_done) +
                                (from_file ? ": the index names this archive beside it, and it must be readable there"
                                           : ": check the URL and the network (a proxy is taken from the system's "
                                             "settings), or name another index with --index or QUILLET_INDEX"));
      if (!sink.resumable()) return failure;
      partial->kept = true;
      const std::string help = *failure.help() + "\nthe " + size_text(sink.size()) +
                               " that arrived are kept: the next install of this archive goes on from there, and "
                               "`quillet toolchain gc` deletes them";
      return std::move(failure).with_help(help);
    }
    progress.end();
    // Whole: nothing to resume, whatever the check finds.
    sink.drop_record();
    Result<platform::Sha256Digest> digest = sink.finish();
    if (!digest && sink.write_failed()) return write_failure(std::move(digest).error());
    if (hash_later) {
      pending->emplace(archive, sink.first_bytes(), std::string(nothing_done));
      if (sink.size() == archive.size) return Status::success();
      // Short: refused now, with the digest of what came.
      Result<platform::ReadOnlyFile> copy = platform::ReadOnlyFile::open(path);
      if (!copy) return std::move(copy).error().context("Failed to open " + path);
      Status checked = (*pending)->check(*copy, path);
      pending->reset();
      return checked;
    }
    if (!digest) return std::move(digest).error().context("Failed to compute the SHA-256 of " + path);
    if (sink.size() == archive.size && *digest == archive.sha256) return Status::success();
    if (!sink.goes_on_from_kept()) return mismatch_error(shown, archive, received(archive, sink), *digest, nothing_done);
  }
}

Result<bool> file_is_archive(const std::string& path, const Archive& archive) {
  Result<platform::ReadOnlyFile> file = platform::ReadOnlyFile::open(path);
  if (!file) {
    if (file.error().is_not_found()) return false;
    return std::move(file).error().context("Failed to open " + path);
  }
  if (file->size() != archive.size) return false;
  Result<platform::Sha256Digest> digest = file_digest(*file, path);
  if (!digest) return std::move(digest).error();
  return *digest == archive.sha256;
}

}  // namespace quillet::install
