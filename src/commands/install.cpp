#include "commands/install.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "commands/add.h"
#include "install/incoming.h"
#include "install/location.h"
#include "install/release_index.h"
#include "install/unpack.h"
#include "install/zip_archive.h"
#include "platform/directories.h"
#include "platform/download.h"
#include "platform/environment.h"
#include "platform/new_file.h"
#include "platform/path.h"
#include "platform/read_only_file.h"
#include "platform/sha256.h"
#include "support/hex.h"
#include "support/url.h"

namespace quillet::commands {

namespace {

using install::Location;

// How many of an archive's first bytes a mismatch shows: enough for a proxy's HTML
// page or an error text to show what it is.
constexpr size_t kShownBytes = 64;

// Pieces in which an archive is copied from a folder index.
constexpr size_t kCopyChunk = size_t{1} << 20;

Result<std::chrono::seconds> download_timeout() {
  const std::optional<std::string> text = platform::environment_variable(kDownloadTimeoutVariable);
  if (!text || text->empty()) return platform::DownloadOptions{}.stall_timeout;
  unsigned seconds = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), seconds);
  if (error != std::errc() || end != text->data() + text->size() || seconds == 0 || seconds > 86400) {
    return Error(std::string(kDownloadTimeoutVariable) + " is \"" + *text + "\", which is no number of seconds")
        .with_help("set it to a whole number of seconds from 1 to 86400 (a day), or unset it for the default, 30");
  }
  return std::chrono::seconds(seconds);
}

// The body of an index fetched over the network, refused beyond the bound a file
// index has too.
class IndexSink : public platform::DownloadSink {
 public:
  Status write(std::string_view bytes) override {
    if (bytes_.size() + bytes.size() > install::kMaxIndexBytes) {
      return Error("the index is larger than " + size_text(install::kMaxIndexBytes) +
                   ", far beyond any real one: is this URL a release index?");
    }
    bytes_ += bytes;
    return Status::success();
  }
  Status restart() override {
    bytes_.clear();
    return Status::success();
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

Result<install::ReleaseIndex> read_index(const Location& location, const platform::DownloadOptions& options) {
  if (location.kind == Location::Kind::file) return install::read_release_index_file(location);
  IndexSink sink;
  if (Status fetched = platform::download(location.url, options, sink); !fetched) {
    return std::move(fetched).error().context("Failed to read the release index");
  }
  return install::parse_release_index(sink.bytes(), location);
}

// Where an archive's bytes go as they arrive: to a file under .incoming, counted,
// hashed, and refused past the size that the index gives.
class ArchiveSink : public platform::DownloadSink {
 public:
  ArchiveSink(std::string path, uint64_t expected_size, Progress& progress)
      : path_(std::move(path)), expected_size_(expected_size), progress_(progress) {}

  Status open() {
    if (Status cleared = platform::remove_tree(path_); !cleared && !cleared.error().is_not_found()) {
      return std::move(cleared).error().context("Failed to remove what an install left: " + path_);
    }
    Result<platform::NewFile> file = platform::NewFile::create(path_, false);
    if (!file) return std::move(file).error().context("Failed to create file: " + path_);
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
      return std::move(written).error().context("Failed to write file: " + path_);
    }
    progress_.update(size_);
    return Status::success();
  }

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
      return std::move(closed).error().context("Failed to close file: " + path_);
    }
    file_.reset();
    return hash_.finish();
  }

  uint64_t size() const { return size_; }
  bool oversized() const { return oversized_; }
  const std::string& first_bytes() const { return first_bytes_; }

 private:
  std::string path_;
  uint64_t expected_size_;
  Progress& progress_;
  std::optional<platform::NewFile> file_;
  platform::Sha256 hash_;
  uint64_t size_ = 0;
  bool oversized_ = false;
  std::string first_bytes_;
};

Status copy_file_into(const std::string& path, platform::DownloadSink& sink) {
  Result<platform::ReadOnlyFile> file = platform::ReadOnlyFile::open(path);
  if (!file) return std::move(file).error().context("Failed to open the archive " + path);
  std::vector<char> buffer(kCopyChunk);
  for (uint64_t offset = 0; offset < file->size();) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(buffer.size(), file->size() - offset));
    if (Status read = file->read_at(offset, buffer.data(), length); !read) {
      return std::move(read).error().context("Failed to read the archive " + path);
    }
    if (Status written = sink.write(std::string_view(buffer.data(), length)); !written) return written;
    offset += length;
  }
  return Status::success();
}

Error mismatch_error(const std::string& shown, const install::Archive& archive, const ArchiveSink& sink,
                     const std::optional<platform::Sha256Digest>& actual) {
  const std::string got_size = sink.oversized() ? "more than " + std::to_string(archive.size) + " bytes"
                                                : std::to_string(sink.size()) + " bytes";
  const std::string got_hash = actual ? hex_text(*actual) : "not computed (the transfer was stopped)";
  return Error("it begins with " + install::quoted_entry_name(sink.first_bytes()))
      .context("received: SHA-256 " + got_hash + ", " + got_size)
      .context("expected: SHA-256 " + hex_text(archive.sha256) + ", " + std::to_string(archive.size) + " bytes")
      .context("The archive " + shown + " is not the one the release index describes")
      .with_help(
          "nothing was installed. A proxy or captive portal may have answered in the server's place (an HTML page "
          "shows so), or the mirror holds another file than its index names: try again later, or ask whoever "
          "publishes the index");
}

// Brings the archive to `path`, checked against the index; an error names what came.
Status fetch_archive(const install::Archive& archive, const std::string& path, const platform::DownloadOptions& options,
                     Progress& progress) {
  const bool from_file = archive.location.kind == Location::Kind::file;
  const std::string shown = from_file ? archive.location.path : url_without_password(archive.location.url);
  ArchiveSink sink(path, archive.size, progress);
  if (Status opened = sink.open(); !opened) return opened;
  progress.begin((from_file ? "Copying " : "Downloading ") + shown, ProgressUnit::Bytes, archive.size);
  const Status fetched = from_file ? copy_file_into(archive.location.path, sink)
                                   : platform::download(archive.location.url, options, sink);
  if (!fetched) {
    if (sink.oversized()) return mismatch_error(shown, archive, sink, std::nullopt);
    if (fetched.error().help()) return fetched;
    return Error(fetched.error()).with_help(
        from_file ? "nothing was installed: the index names this archive beside it, and it must be readable there"
                  : "nothing was installed: check the URL and the network (a proxy is taken from the system's "
                    "settings), or name another index with --index or QUILLET_INDEX");
  }
  progress.end();
  Result<platform::Sha256Digest> digest = sink.finish();
  if (!digest) return std::move(digest).error().context("Failed to compute the SHA-256 of " + path);
  if (sink.size() != archive.size || *digest != archive.sha256) return mismatch_error(shown, archive, sink, *digest);
  return Status::success();
}

// Unpacks the checked archive at `path` into toolchains/VERSION.
Result<install::Unpacked> unpack_archive(const std::string& path, const std::string& toolchains_dir,
                                         const std::string& version, Progress& progress) {
  Result<platform::ReadOnlyFile> file = platform::ReadOnlyFile::open(path);
  if (!file) return std::move(file).error();
  const install::ZipFileSource source(std::move(file).value());
  Result<install::Unpacked> unpacked =
      install::unpack_toolchain(source, toolchains_dir, version, [&](size_t done, size_t total) {
        if (done == 0) progress.begin("Unpacking " + version, ProgressUnit::Files, total);
        progress.update(done);
      });
  if (unpacked) progress.end();
  return unpacked;
}

Status refuse_other_kinds(const std::string& name, const config::Toolchain& existing) {
  if (std::holds_alternative<config::Managed>(existing.kind)) return Status::success();
  const std::string kind = std::holds_alternative<config::Local>(existing.kind)   ? "a local toolchain"
                           : std::holds_alternative<config::Alias>(existing.kind) ? "an alias"
                                                                                  : "a toolchain of another kind";
  return Error("The toolchain '" + name + "' is " + kind + ", which an install does not replace")
      .with_help("choose another name for the installed toolchain with `--name NAME`, or remove '" + name +
                 "' first with `quillet toolchain remove " + name + "`");
}

// The version the request names, its channel and whether it is pinned.
struct Chosen {
  std::string version;
  std::string channel;
  bool pinned = false;
};

Result<Chosen> choose_version(const install::ReleaseIndex& index, const InstallCommand& command) {
  if (const std::string* version = index.channel_version(command.requested)) {
    return Chosen{*version, command.requested, command.pinned};
  }
  if (index.versions().contains(command.requested)) {
    const std::vector<std::string> channels = index.channels_naming(command.requested);
    return Chosen{command.requested, channels.empty() ? command.requested : channels.front(), true};
  }
  std::string channels;
  for (const auto& [channel, version] : index.channels()) channels += (channels.empty() ? "" : ", ") + channel;
  return Error("The release index " + url_without_password(index.location().shown()) + " has no channel or version '" +
               command.requested + "'")
      .with_help(channels.empty() ? "the index names no channel: give one of its versions"
                                  : "its channels are " + channels + "; or give one of its versions");
}

}  // namespace

Result<platform::DownloadOptions> download_options() {
  Result<std::chrono::seconds> timeout = download_timeout();
  if (!timeout) return std::move(timeout).error();
  return platform::DownloadOptions{*timeout};
}

Result<install::ReleaseIndex> load_release_index(const std::optional<std::string>& option,
                                                 const platform::DownloadOptions& options) {
  Result<install::IndexSetting> setting = install::index_setting(option);
  if (!setting) return std::move(setting).error();
  Result<Location> location = install::find_index(*setting);
  if (!location) return std::move(location).error();
  return read_index(*location, options);
}

Result<PlacedVersion> place_version(const install::Archive& archive, const std::string& version,
                                    const Installation& paths, const Output& output, ProgressStyle progress_style,
                                    const platform::DownloadOptions& options) {
  const std::string toolchains_dir = platform::path_join(paths.root_dir, "toolchains");
  const std::string incoming = install::incoming_directory(toolchains_dir);
  if (Status made = platform::create_directories(incoming); !made) {
    return std::move(made).error().context("Failed to create directory: " + incoming);
  }
  // What killed installs left; one that is running keeps its own.
  (void)install::remove_incoming_leftovers(toolchains_dir, paths.config_path);

  // Held until the entry is saved: gc leaves a version alone while its lock is held,
  // and the version is referenced by no entry between its rename and the save.
  Result<platform::FileLock> version_lock =
      install::lock_version(toolchains_dir, version, paths.config_path, [&] {
        (void)output(platform::StdStream::Err, "Waiting for another install of " + version + " to finish\n");
      });
  if (!version_lock) return std::move(version_lock).error();

  Result<bool> present = install::holds_installation(toolchains_dir, version);
  if (!present) return std::move(present).error();
  if (!*present) {
    Progress progress(progress_style, output);
    const std::string download = install::incoming_path(toolchains_dir, version, "zip");
    if (Status fetched = fetch_archive(archive, download, options, progress); !fetched) {
      (void)platform::remove_tree(download);
      return std::move(fetched).error();
    }
    Result<install::Unpacked> unpacked = unpack_archive(download, toolchains_dir, version, progress);
    (void)platform::remove_tree(download);
    if (!unpacked) {
      const install::Location& from = archive.location;
      Error error = std::move(unpacked).error().context(
          "Failed to unpack " + (from.kind == Location::Kind::file ? from.path : url_without_password(from.url)) +
          " (fetched as " + download + ")");
      if (error.help()) return error;
      return std::move(error).with_help("nothing was installed. An entry refused is the archive's fault: tell whoever "
                                        "publishes the index; a write that failed names the path to look at");
    }
    present = unpacked->already_present;
  }
  return PlacedVersion{std::move(version_lock).value(), *present};
}

Status install_toolchain(const InstallCommand& command, const Installation& paths, const Output& output,
                         ProgressStyle progress_style) {
  const std::string name = command.name.value_or(command.requested);
  const config::Arch arch = command.arch.value_or(config::Arch::X64);

  // A name that the install could not save is refused before anything is fetched;
  // the save checks again under the lock.
  if (Result<config::ToolchainConfig> current = config::ToolchainConfig::load(paths.config_path)) {
    if (const config::Toolchain* existing = current->toolchains.find(name)) {
      if (Status allowed = refuse_other_kinds(name, *existing); !allowed) return allowed;
    }
  } else if (!current.error().is_not_found()) {
    return std::move(current).error();
  }

  Result<platform::DownloadOptions> options = download_options();
  if (!options) return std::move(options).error();
  Result<install::ReleaseIndex> index = load_release_index(command.index, *options);
  if (!index) return std::move(index).error();
  Result<Chosen> chosen = choose_version(*index, command);
  if (!chosen) return std::move(chosen).error();
  Result<const install::Archive*> archive = index->archive(chosen->version, install::target_name(arch));
  if (!archive) return std::move(archive).error();

  Result<PlacedVersion> placed = place_version(**archive, chosen->version, paths, output,
                                               command.quiet ? ProgressStyle::Quiet : progress_style, *options);
  if (!placed) return std::move(placed).error();

  const AddCommand add{AddCommand::Managed{name, chosen->channel, chosen->version, arch, chosen->pinned,
                                           std::nullopt, command.default_}};
  Result<SavedEntry> saved = save_entry(add, paths, output, [&](const config::Toolchain& existing) {
    return refuse_other_kinds(name, existing);
  });
  if (!saved) return std::move(saved).error();

  std::string message = (saved->updated ? "Updated existing toolchain '" : "Installed toolchain '") + name + "': " +
                        chosen->version + " (" + std::string(config::arch_text(arch)) + ")";
  if (placed->already_present) message += ", already installed, nothing downloaded";
  message += "\n";
  if (saved->made_default) message += default_line(name);
  return output(platform::StdStream::Out, message);
}

}  // namespace quillet::commands
