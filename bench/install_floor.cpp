// The floor of an install: the least this machine needs to do an install's work on
// the same archive, written plainly against the operating system so that nothing of
// quillet's own is in it. SHA-256 of the archive (OpenSSL natively, BCrypt on
// Windows, as quillet hashes), then its entries inflated and written on worker
// threads: folders made first on one thread, then each thread with its own read
// handle and its own inflater takes the next entry, inflates it, checks its CRC-32
// and size, and creates, writes and closes its file. Run by bench/install.sh and
// bench/unpack_choices.sh, natively and (built with MinGW-w64) under Wine.
//
// Options, each a choice that the threaded unpack has to make:
//   --threads N        worker threads (default: min(4, cores))
//   --read PATTERN     how an entry's bytes are read:
//                        chunks    as quillet read on one thread: the local header
//                                  (30 bytes), its name, then the data in 64 KiB
//                                  pieces, each a positioned read (pread; ReadFile
//                                  with an OVERLAPPED offset on Windows)
//                        at        one positioned read per entry: its local header,
//                                  name, extra field and compressed data, up to the
//                                  next entry's header
//                        plain     the same one read, as a plain read after a seek
//                                  (lseek and read; SetFilePointerEx and ReadFile)
//                        mapping   the archive mapped whole (mmap; CreateFileMappingW
//                                  and MapViewOfFile) and inflated from the view
//   --inflater NAME    zlib, or libdeflate (native builds with FLOOR_LIBDEFLATE:
//                      whole-buffer, for entries of at most 1 MiB; larger ones and
//                      stored ones take zlib's path)
//   --hash WHEN        before (default), parallel (on a thread of its own while the
//                      entries are written), none
//   --copy             copy the archive to DIR.zip first, hashing it as it is
//                      copied, and unpack the copy: what an install from a folder
//                      index did before its hash moved beside the unpack
//   --write-only       no reading and no inflating: each entry's file is created,
//                      written with as many bytes as it holds, and closed (the
//                      create-write-close floor)
//   --inflate-only     read and inflate every entry, but create no file: what the
//                      inflater costs alone
// Prints one line of figures: the times of the hash (or copy) and of the unpack,
// the number of reads, and the peak memory.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef FLOOR_LIBDEFLATE
#include <libdeflate.h>
#endif

#ifdef _WIN32
#include <windows.h>
// After windows.h, which they need for their types.
#include <bcrypt.h>
#include <psapi.h>
#else
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "install_floor: %s\n", what.c_str());
  std::exit(1);
}

std::atomic<uint64_t> g_reads{0};

// ---- The operating system: reading, mapping, creating files and folders, SHA-256.

#ifdef _WIN32

std::wstring wide(const std::string& path) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '/', '\\');
  const int length = MultiByteToWideChar(CP_UTF8, 0, native.data(), static_cast<int>(native.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, native.data(), static_cast<int>(native.size()), out.data(), length);
  return out;
}

std::string last_error() { return "error " + std::to_string(GetLastError()); }

class ReadHandle {
 public:
  explicit ReadHandle(const std::string& path) {
    handle_ = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) fail("cannot open " + path + ": " + last_error());
    LARGE_INTEGER size;
    GetFileSizeEx(handle_, &size);
    size_ = static_cast<uint64_t>(size.QuadPart);
  }
  ~ReadHandle() { CloseHandle(handle_); }
  ReadHandle(const ReadHandle&) = delete;
  ReadHandle& operator=(const ReadHandle&) = delete;
  uint64_t size() const { return size_; }
  HANDLE handle() const { return handle_; }

  // ReadFile with an OVERLAPPED offset on a synchronous handle, as quillet reads.
  void read_at(uint64_t offset, char* buffer, size_t length) {
    while (length > 0) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD count = 0;
      ++g_reads;
      if (!ReadFile(handle_, buffer, static_cast<DWORD>(length), &count, &at) || count == 0) {
        fail("read: " + last_error());
      }
      buffer += count;
      offset += count;
      length -= count;
    }
  }

  // A plain ReadFile from the file pointer, set first.
  void read_plain(uint64_t offset, char* buffer, size_t length) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN)) fail("seek: " + last_error());
    while (length > 0) {
      DWORD count = 0;
      ++g_reads;
      if (!ReadFile(handle_, buffer, static_cast<DWORD>(length), &count, nullptr) || count == 0) {
        fail("read: " + last_error());
      }
      buffer += count;
      length -= count;
    }
  }

 private:
  HANDLE handle_;
  uint64_t size_ = 0;
};

class Mapping {
 public:
  explicit Mapping(const ReadHandle& file) {
    mapping_ = CreateFileMappingW(file.handle(), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping_ == nullptr) fail("CreateFileMappingW: " + last_error());
    view_ = static_cast<const char*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0));
    if (view_ == nullptr) fail("MapViewOfFile: " + last_error());
  }
  ~Mapping() {
    UnmapViewOfFile(view_);
    CloseHandle(mapping_);
  }
  const char* data() const { return view_; }

 private:
  HANDLE mapping_ = nullptr;
  const char* view_ = nullptr;
};

// As quillet creates an unpacked file: a new name only, readers may share it.
class OutFile {
 public:
  explicit OutFile(const std::string& path) {
    handle_ = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) fail("cannot create " + path + ": " + last_error());
  }
  void write(const char* bytes, size_t length) {
    while (length > 0) {
      DWORD count = 0;
      if (!WriteFile(handle_, bytes, static_cast<DWORD>(length), &count, nullptr)) fail("write: " + last_error());
      bytes += count;
      length -= count;
    }
  }
  void close() {
    if (!CloseHandle(handle_)) fail("close: " + last_error());
  }

 private:
  HANDLE handle_;
};

void make_folder(const std::string& path) {
  if (!CreateDirectoryW(wide(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    fail("cannot create folder " + path + ": " + last_error());
  }
}

class Sha256 {
 public:
  Sha256() {
    if (BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0 ||
        BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0) != 0) {
      fail("BCrypt");
    }
  }
  void update(const char* bytes, size_t length) {
    BCryptHashData(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes)), static_cast<ULONG>(length), 0);
  }
  void finish() {
    unsigned char digest[32];
    BCryptFinishHash(hash_, digest, sizeof digest, 0);
    BCryptDestroyHash(hash_);
    BCryptCloseAlgorithmProvider(algorithm_, 0);
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

uint64_t peak_memory_kib() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PeakWorkingSetSize / 1024;
}

#else

std::string last_error() { return std::strerror(errno); }

class ReadHandle {
 public:
  explicit ReadHandle(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fail("cannot open " + path + ": " + last_error());
    struct stat info;
    fstat(fd_, &info);
    size_ = static_cast<uint64_t>(info.st_size);
  }
  ~ReadHandle() { ::close(fd_); }
  ReadHandle(const ReadHandle&) = delete;
  ReadHandle& operator=(const ReadHandle&) = delete;
  uint64_t size() const { return size_; }
  int fd() const { return fd_; }

  void read_at(uint64_t offset, char* buffer, size_t length) {
    while (length > 0) {
      ++g_reads;
      const ssize_t count = pread(fd_, buffer, length, static_cast<off_t>(offset));
      if (count <= 0) fail("read: " + last_error());
      buffer += count;
      offset += static_cast<uint64_t>(count);
      length -= static_cast<size_t>(count);
    }
  }

  void read_plain(uint64_t offset, char* buffer, size_t length) {
    if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) fail("seek: " + last_error());
    while (length > 0) {
      ++g_reads;
      const ssize_t count = ::read(fd_, buffer, length);
      if (count <= 0) fail("read: " + last_error());
      buffer += count;
      length -= static_cast<size_t>(count);
    }
  }

 private:
  int fd_;
  uint64_t size_ = 0;
};

class Mapping {
 public:
  explicit Mapping(const ReadHandle& file) : size_(file.size()) {
    void* view = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file.fd(), 0);
    if (view == MAP_FAILED) fail("mmap: " + last_error());
    view_ = static_cast<const char*>(view);
  }
  ~Mapping() { munmap(const_cast<char*>(view_), size_); }
  const char* data() const { return view_; }

 private:
  uint64_t size_;
  const char* view_ = nullptr;
};

class OutFile {
 public:
  explicit OutFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) fail("cannot create " + path + ": " + last_error());
  }
  void write(const char* bytes, size_t length) {
    while (length > 0) {
      const ssize_t count = ::write(fd_, bytes, length);
      if (count < 0) fail("write: " + last_error());
      bytes += count;
      length -= static_cast<size_t>(count);
    }
  }
  void close() {
    if (::close(fd_) != 0) fail("close: " + last_error());
  }

 private:
  int fd_;
};

void make_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) fail("cannot create folder " + path + ": " + last_error());
}

class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }
  void update(const char* bytes, size_t length) { EVP_DigestUpdate(context_, bytes, length); }
  void finish() {
    unsigned char digest[32];
    EVP_DigestFinal_ex(context_, digest, nullptr);
    EVP_MD_CTX_free(context_);
  }

 private:
  EVP_MD_CTX* context_;
};

uint64_t peak_memory_kib() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss);
}

#endif

// ---- The archive: PKWARE's APPNOTE.TXT 6.3.10, enough of it for these archives
// (no zip64, no encryption, stored or deflated).

uint16_t le16(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
uint32_t le32(const char* p) { return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16); }

struct Entry {
  std::string name;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  // From the local header to the next entry's local header (or the directory).
  uint64_t span = 0;
};

std::vector<Entry> read_directory(ReadHandle& file) {
  const uint64_t size = file.size();
  const size_t tail_size = static_cast<size_t>(std::min<uint64_t>(size, 22 + 0xFFFF));
  std::string tail(tail_size, '\0');
  file.read_at(size - tail_size, tail.data(), tail_size);
  size_t at = tail_size - 22 + 1;
  while (at-- > 0 && le32(&tail[at]) != 0x06054b50) {
  }
  if (at == static_cast<size_t>(-1)) fail("no end of central directory record");
  const uint16_t count = le16(&tail[at + 10]);
  const uint32_t directory_size = le32(&tail[at + 12]);
  const uint32_t directory_offset = le32(&tail[at + 16]);
  std::string directory(directory_size, '\0');
  file.read_at(directory_offset, directory.data(), directory_size);
  std::vector<Entry> entries;
  size_t p = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const char* h = directory.data() + p;
    if (p + 46 > directory.size() || le32(h) != 0x02014b50) fail("damaged central directory");
    Entry entry;
    entry.method = le16(h + 10);
    entry.crc = le32(h + 16);
    entry.compressed_size = le32(h + 20);
    entry.size = le32(h + 24);
    entry.offset = le32(h + 42);
    if (entry.compressed_size == 0xFFFFFFFF || entry.size == 0xFFFFFFFF || entry.offset == 0xFFFFFFFF) {
      fail("zip64 archives are not read here");
    }
    const uint16_t name_length = le16(h + 28);
    entry.name.assign(h + 46, name_length);
    p += 46 + name_length + le16(h + 30) + le16(h + 32);
    entries.push_back(std::move(entry));
  }
  // Entries of a zip lie in the order of their local headers' offsets; the last
  // one ends where the directory starts.
  std::vector<Entry*> by_offset;
  for (Entry& entry : entries) by_offset.push_back(&entry);
  std::sort(by_offset.begin(), by_offset.end(), [](const Entry* a, const Entry* b) { return a->offset < b->offset; });
  for (size_t i = 0; i < by_offset.size(); ++i) {
    const uint64_t end = i + 1 < by_offset.size() ? by_offset[i + 1]->offset : directory_offset;
    by_offset[i]->span = end - by_offset[i]->offset;
  }
  return entries;
}

// ---- The work.

enum class ReadPattern { chunks, at, plain, mapping };
enum class Inflater { zlib, libdeflate };
enum class HashWhen { before, parallel, none };

struct Options {
  std::string archive;
  std::string folder;
  unsigned threads = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  ReadPattern read = ReadPattern::at;
  Inflater inflater = Inflater::zlib;
  HashWhen hash = HashWhen::before;
  bool copy = false;
  bool write_only = false;
  bool inflate_only = false;
};

// Entries whose span is larger are read in pieces of this size; an entry's output
// is written in pieces of this size. Both bound a thread's memory.
constexpr size_t kWholeEntry = size_t{1} << 20;
// What quillet read and wrote at a time on one thread.
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kLocalHeaderSize = 30;

void hash_file(const std::string& path, const std::string* copy_to) {
  ReadHandle file(path);
  std::unique_ptr<OutFile> copy;
  if (copy_to) copy = std::make_unique<OutFile>(*copy_to);
  std::vector<char> buffer(size_t{1} << 20);
  Sha256 hash;
  for (uint64_t offset = 0; offset < file.size();) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(buffer.size(), file.size() - offset));
    file.read_at(offset, buffer.data(), length);
    hash.update(buffer.data(), length);
    if (copy) copy->write(buffer.data(), length);
    offset += length;
  }
  hash.finish();
  if (copy) copy->close();
}

class Worker {
 public:
  Worker(const Options& options, const std::string& archive, const Mapping* mapping)
      : options_(options), file_(archive), mapping_(mapping), in_(kWholeEntry), out_(kWholeEntry) {
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) fail("inflateInit2");
#ifdef FLOOR_LIBDEFLATE
    decompressor_ = libdeflate_alloc_decompressor();
#endif
  }
  ~Worker() {
    inflateEnd(&z_);
#ifdef FLOOR_LIBDEFLATE
    libdeflate_free_decompressor(decompressor_);
#endif
  }

  void write(const Entry& entry, const std::string& path) {
    if (options_.inflate_only) {
      extract(entry, nullptr);
      return;
    }
    OutFile out(path);
    if (options_.write_only) {
      for (uint64_t left = entry.size; left > 0;) {
        const size_t part = static_cast<size_t>(std::min<uint64_t>(left, out_.size()));
        out.write(out_.data(), part);
        left -= part;
      }
    } else {
      extract(entry, &out);
    }
    out.close();
  }

 private:
  // Gives the next piece of the entry's compressed data.
  struct Input {
    const char* data = nullptr;
    size_t length = 0;
  };

  // Into `out`, or nowhere when it is null.
  void extract(const Entry& entry, OutFile* out) {
    uint64_t data_offset = 0;
    Input whole;  // the entry's compressed data, when it is at hand in one piece
    const bool chunked = options_.read == ReadPattern::chunks || entry.span > kWholeEntry;
    if (options_.read == ReadPattern::mapping) {
      const char* header = mapping_->data() + entry.offset;
      data_offset = entry.offset + kLocalHeaderSize + le16(header + 26) + le16(header + 28);
      whole = {mapping_->data() + data_offset, static_cast<size_t>(entry.compressed_size)};
    } else if (chunked) {
      char header[kLocalHeaderSize];
      file_.read_at(entry.offset, header, sizeof header);
      if (le32(header) != 0x04034b50) fail("no local header for " + entry.name);
      std::string local_name(le16(header + 26), '\0');
      file_.read_at(entry.offset + kLocalHeaderSize, local_name.data(), local_name.size());
      if (local_name != entry.name) fail("local header names another entry: " + entry.name);
      data_offset = entry.offset + kLocalHeaderSize + local_name.size() + le16(header + 28);
    } else {
      const size_t span = static_cast<size_t>(entry.span);
      if (options_.read == ReadPattern::at) {
        file_.read_at(entry.offset, in_.data(), span);
      } else {
        file_.read_plain(entry.offset, in_.data(), span);
      }
      const char* header = in_.data();
      if (le32(header) != 0x04034b50) fail("no local header for " + entry.name);
      const size_t skip = kLocalHeaderSize + le16(header + 26) + le16(header + 28);
      if (entry.name.compare(0, std::string::npos, header + kLocalHeaderSize, le16(header + 26)) != 0) {
        fail("local header names another entry: " + entry.name);
      }
      if (skip + entry.compressed_size > span) fail("entry data beyond its span: " + entry.name);
      whole = {in_.data() + skip, static_cast<size_t>(entry.compressed_size)};
    }

    uint64_t remaining = entry.compressed_size;
    uint64_t offset = data_offset;
    const size_t piece = options_.read == ReadPattern::chunks ? kChunk : kWholeEntry;
    const auto next_input = [&]() -> Input {
      if (whole.data) {
        const Input all = whole;
        whole = {};
        remaining = 0;
        return all;
      }
      const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining, piece));
      file_.read_at(offset, in_.data(), take);
      offset += take;
      remaining -= take;
      return {in_.data(), take};
    };

    uint64_t produced = 0;
    uint32_t crc = 0;
    const auto emit = [&](const char* bytes, size_t length) {
      produced += length;
      crc = checksum(crc, bytes, length);
      if (out) out->write(bytes, length);
    };

#ifdef FLOOR_LIBDEFLATE
    // libdeflate inflates a whole entry from one buffer into one buffer.
    if (options_.inflater == Inflater::libdeflate && entry.method == 8 && whole.data && entry.size <= out_.size()) {
      size_t made = 0;
      if (libdeflate_deflate_decompress(decompressor_, whole.data, whole.length, out_.data(),
                                        static_cast<size_t>(entry.size), &made) != LIBDEFLATE_SUCCESS) {
        fail("damaged data in " + entry.name);
      }
      emit(out_.data(), made);
      finish(entry, produced, crc);
      return;
    }
#endif
    const size_t out_piece = options_.read == ReadPattern::chunks ? kChunk : out_.size();
    if (entry.method == 0) {
      while (remaining > 0 || whole.data) {
        const Input input = next_input();
        emit(input.data, input.length);
      }
    } else if (entry.method == 8) {
      inflateReset(&z_);
      int status = Z_OK;
      while (status != Z_STREAM_END) {
        if (z_.avail_in == 0 && (remaining > 0 || whole.data)) {
          const Input input = next_input();
          z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data));
          z_.avail_in = static_cast<uInt>(input.length);
        }
        z_.next_out = reinterpret_cast<Bytef*>(out_.data());
        z_.avail_out = static_cast<uInt>(out_piece);
        status = inflate(&z_, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) fail("damaged data in " + entry.name);
        emit(out_.data(), out_piece - z_.avail_out);
      }
    } else {
      fail("unsupported method in " + entry.name);
    }
    finish(entry, produced, crc);
  }

  uint32_t checksum(uint32_t crc, const char* bytes, size_t length) const {
#ifdef FLOOR_LIBDEFLATE
    if (options_.inflater == Inflater::libdeflate) return libdeflate_crc32(crc, bytes, length);
#endif
    return static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(length)));
  }

  static void finish(const Entry& entry, uint64_t produced, uint32_t crc) {
    if (produced != entry.size || crc != entry.crc) fail("size or CRC-32 differs: " + entry.name);
  }

  const Options& options_;
  ReadHandle file_;
  const Mapping* mapping_;
  std::vector<char> in_;
  std::vector<char> out_;
  z_stream z_{};
#ifdef FLOOR_LIBDEFLATE
  libdeflate_decompressor* decompressor_ = nullptr;
#endif
};

Options parse(int argc, char** argv) {
  Options options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--threads") {
      options.threads = static_cast<unsigned>(std::stoul(value()));
    } else if (arg == "--read") {
      const std::string name = value();
      if (name == "chunks") options.read = ReadPattern::chunks;
      else if (name == "at") options.read = ReadPattern::at;
      else if (name == "plain") options.read = ReadPattern::plain;
      else if (name == "mapping") options.read = ReadPattern::mapping;
      else fail("unknown read pattern " + name);
    } else if (arg == "--inflater") {
      const std::string name = value();
      if (name == "zlib") options.inflater = Inflater::zlib;
#ifdef FLOOR_LIBDEFLATE
      else if (name == "libdeflate") options.inflater = Inflater::libdeflate;
#endif
      else fail("unknown inflater " + name);
    } else if (arg == "--hash") {
      const std::string name = value();
      if (name == "before") options.hash = HashWhen::before;
      else if (name == "parallel") options.hash = HashWhen::parallel;
      else if (name == "none") options.hash = HashWhen::none;
      else fail("unknown --hash " + name);
    } else if (arg == "--copy") {
      options.copy = true;
    } else if (arg == "--write-only") {
      options.write_only = true;
    } else if (arg == "--inflate-only") {
      options.inflate_only = true;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2 || options.threads == 0) {
    fail("usage: install_floor ARCHIVE DIR [--threads N] [--read chunks|at|plain|mapping] "
         "[--inflater zlib|libdeflate] [--hash before|parallel|none] [--copy] [--write-only|--inflate-only]");
  }
  if (options.write_only && options.inflate_only) fail("--write-only or --inflate-only, not both");
  if (options.copy && options.hash == HashWhen::parallel) fail("--copy hashes as it copies: no --hash parallel");
  if (options.inflater == Inflater::libdeflate && options.read == ReadPattern::chunks) {
    fail("libdeflate inflates whole entries: no --read chunks");
  }
  options.archive = positional[0];
  options.folder = positional[1];
  return options;
}

using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const Clock::time_point start = Clock::now();

  std::string archive = options.archive;
  std::thread hasher;
  if (options.copy) {
    const std::string copy = options.folder + ".zip";
    hash_file(archive, &copy);
    archive = copy;
  } else if (options.hash == HashWhen::before) {
    hash_file(archive, nullptr);
  } else if (options.hash == HashWhen::parallel) {
    hasher = std::thread([&] { hash_file(archive, nullptr); });
  }
  const Clock::time_point hashed = Clock::now();

  ReadHandle directory_file(archive);
  const std::vector<Entry> entries = read_directory(directory_file);
  std::unique_ptr<Mapping> mapping;
  if (options.read == ReadPattern::mapping) mapping = std::make_unique<Mapping>(directory_file);

  // Folders first, on this thread: every ancestor of every entry, a parent before
  // its children (a prefix sorts first).
  std::set<std::string> folders;
  for (const Entry& entry : entries) {
    for (size_t slash = entry.name.find('/'); slash != std::string::npos; slash = entry.name.find('/', slash + 1)) {
      folders.insert(entry.name.substr(0, slash));
    }
  }
  make_folder(options.folder);
  for (const std::string& folder : folders) make_folder(options.folder + "/" + folder);

  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < options.threads; ++t) {
    threads.emplace_back([&] {
      Worker worker(options, archive, mapping.get());
      for (size_t i = next++; i < entries.size(); i = next++) {
        const Entry& entry = entries[i];
        if (entry.name.empty() || entry.name.back() == '/') continue;
        worker.write(entry, options.folder + "/" + entry.name);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  if (hasher.joinable()) hasher.join();
  const Clock::time_point end = Clock::now();

  uint64_t bytes = 0;
  for (const Entry& entry : entries) bytes += entry.size;
  std::printf("entries=%zu bytes=%llu threads=%u hash_ms=%.0f unpack_ms=%.0f total_ms=%.0f reads=%llu peak_kib=%llu\n",
              entries.size(), static_cast<unsigned long long>(bytes), options.threads, ms(hashed - start),
              ms(end - hashed), ms(end - start), static_cast<unsigned long long>(g_reads.load()),
              static_cast<unsigned long long>(peak_memory_kib()));
  return 0;
}
