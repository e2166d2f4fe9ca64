#include "commands/archive_fetch.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "install/zip_archive.h"
#include "platform/directories.h"
#include "platform/new_file.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/read_only_file.h"
#include "platform/sha256.h"
#include "support/hex.h"
#include "support/text.h"

namespace quillet::commands {

namespace {

using install::Location;

// How many of an archive's first bytes a mismatch shows: enough for a proxy's HTML
// page or an error text to show what it is.
constexpr size_t kShownBytes = 64;

// Pieces in which an archive is copied from a folder index.
constexpr size_t kCopyChunk = size_t{1} << 20;

// Where an archive's bytes go as they arrive: to a file, counted, hashed, and refused past the size that the index
// gives; the download ends once that size is in.
class ArchiveSink : public platform::DownloadSink {
 public:
  ArchiveSink(std::string path, uint64_t expected_size, Progress& progress)
      : path_(std::move(path)), expected_size_(expected_size), progress_(progress) {}

  Status open() {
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

  Status write(std::string_view bytes) override {
    if (first_bytes_.size() < kShownBytes) first_bytes_ += bytes.substr(0, kShownBytes - first_bytes_.size());
    if (bytes.size() > expected_size_ - size_) {
      oversized_ = true;
      return Error("more bytes arrived than the index gives (" + std::to_string(expected_size_) + ")");
    }
    hash_.update(bytes);
    size_ += bytes.size();
    if (Status written = file_->write(bytes); !written) {
      write_failed_ = true;
      return std::move(written).error().context("Failed to write file: " + path_);
    }
    progress_.update(size_);
    return Status::success();
  }

  std::optional<uint64_t> expected_size() const override { return expected_size_; }

  Status restart() override {
    file_.reset();
    hash_ = platform::Sha256();
    size_ = 0;
    first_bytes_.clear();
    progress_.update(0);
    return open();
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
  bool oversized() const { return oversized_; }
  // Whether the local file failed: a full disk, a denied write, not the source.
  bool write_failed() const { return write_failed_; }
  const std::string& first_bytes() const { return first_bytes_; }

 private:
  std::string path_;
  uint64_t expected_size_;
  Progress& progress_;
  std::optional<platform::NewFile> file_;
  platform::Sha256 hash_;
  uint64_t size_ = 0;
  bool oversized_ = false;
  bool write_failed_ = false;
  std::string first_bytes_;
};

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

Error mismatch_error(const std::string& shown, const install::Archive& archive, const ArchiveSink& sink,
                     const std::optional<platform::Sha256Digest>& actual, std::string_view nothing_done) {
  const std::string got_size = sink.oversized() ? "more than " + std::to_string(archive.size) + " bytes"
                                                : std::to_string(sink.size()) + " bytes";
  const std::string got_hash = actual ? hex_text(*actual) : "not computed (the transfer was stopped)";
  return Error("it begins with " + install::quoted_entry_name(sink.first_bytes()))
      .context("received: SHA-256 " + got_hash + ", " + got_size)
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

}  // namespace

std::string write_failure_help(const Error& error, std::string_view folder) {
  const std::string where(folder);
  if (error.os_code() && platform::is_disk_full_code(*error.os_code())) {
    return "the disk that holds " + where + " is full: free space on it, then run the command again";
  }
  return "check that you may write in " + where + " and that its disk works, then run the command again";
}

Status fetch_archive(const install::Archive& archive, const std::string& path, const platform::DownloadOptions& options,
                     Progress& progress, std::string_view nothing_done) {
  const bool from_file = archive.location.kind == Location::Kind::file;
  const std::string shown = archive.location.shown();
  const auto write_failure = [&](Error error) {
    const std::string help = std::string(nothing_done) + ": " + write_failure_help(error, platform::path_parent(path));
    return std::move(error).with_help(help);
  };
  ArchiveSink sink(path, archive.size, progress);
  if (Status opened = sink.open(); !opened) return write_failure(std::move(opened).error());
  progress.begin(from_file ? "Copying" : "Downloading", shown, ProgressUnit::Bytes, archive.size);
  Status fetched = Status::success();
  if (from_file) {
    fetched = copy_archive_file(archive.location.path, sink);
  } else if (Result<platform::Downloaded> downloaded = platform::download(archive.location.url, options, sink);
             !downloaded) {
    fetched = std::move(downloaded).error();
  }
  if (!fetched) {
    if (sink.oversized()) return mismatch_error(shown, archive, sink, std::nullopt, nothing_done);
    if (sink.write_failed()) return write_failure(fetched.error());
    if (fetched.error().help()) return fetched;
    return Error(fetched.error()).with_help(
        std::string(nothing_done) +
        (from_file ? ": the index names this archive beside it, and it must be readable there"
                   : ": check the URL and the network (a proxy is taken from the system's "
                    "settings), or name another index with --index or QUILLET_INDEX"));
  }
  progress.end();
  Result<platform::Sha256Digest> digest = sink.finish();
  if (!digest && sink.write_failed()) return write_failure(std::move(digest).error());
  if (!digest) return std::move(digest).error().context("Failed to compute the SHA-256 of " + path);
  if (sink.size() != archive.size || *digest != archive.sha256) return mismatch_error(shown, archive, sink, *digest, nothing_done);
  return Status::success();
}

Result<bool> file_is_archive(const std::string& path, const install::Archive& archive) {
  Result<platform::ReadOnlyFile> file = platform::ReadOnlyFile::open(path);
  if (!file) {
    if (file.error().is_not_found()) return false;
    return std::move(file).error().context("Failed to open " + path);
  }
  if (file->size() != archive.size) return false;
  HashingSink sink;
  if (Status read = copy_file_into(*file, path, sink); !read) return std::move(read).error();
  Result<platform::Sha256Digest> digest = sink.finish();
  if (!digest) return std::move(digest).error().context("Failed to compute the SHA-256 of " + path);
  return *digest == archive.sha256;
}

}  // namespace quillet::commands
