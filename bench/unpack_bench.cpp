// What closing many small files costs, and an unpack of an archive of them: the
// figures that decide whether files should be closed on worker threads. Run by
// bench/unpack_files.sh, natively and under Wine.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "install/incoming.h"
#include "install/unpack.h"
#include "platform/new_file.h"
#include "platform/path.h"
#include "zip_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  using namespace quillet;
  if (argc != 3) {
    std::fprintf(stderr, "usage: unpack_bench DIR FILES\n");
    return 2;
  }
  const std::string root = argv[1];
  const int files = std::stoi(argv[2]);
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/loose");
  const std::string content(1024, 'x');

  // Create, write and close, each timed on its own.
  Clock::duration create{}, write{}, close{};
  for (int i = 0; i < files; ++i) {
    const std::string path = platform::path_join(root + "/loose", "f" + std::to_string(i));
    auto t0 = Clock::now();
    Result<platform::NewFile> file = platform::NewFile::create(path, false);
    auto t1 = Clock::now();
    if (!file || !file->write(content)) return 1;
    auto t2 = Clock::now();
    if (!file->close()) return 1;
    auto t3 = Clock::now();
    create += t1 - t0;
    write += t2 - t1;
    close += t3 - t2;
  }
  std::printf("%d files of 1 KiB: create %.1f ms, write %.1f ms, close %.1f ms (%.1f us a close)\n", files, ms(create),
              ms(write), ms(close), ms(close) * 1000 / files);

  std::string program(platform::kToolchainProgram);
  for (char& c : program) c = c == '\\' ? '/' : c;
  std::vector<test_support::TestEntry> entries{{.name = program, .data = "program"}};
  for (int i = 0; i < files; ++i) {
    entries.push_back({.name = "share/d" + std::to_string(i / 100) + "/f" + std::to_string(i), .data = content});
  }
  const test_support::MemorySource archive(test_support::make_zip(entries));
  const std::string toolchains = root + "/toolchains";
  Clock::time_point start, end;
  Result<install::Unpacked> unpacked = Error("not run");
  {
    // Released before the folder is deleted: Windows deletes no open file.
    Result<platform::FileLock> lock = install::lock_version(toolchains, "1.0.0", root + "/toolchains.json", [] {});
    if (!lock) return 1;
    start = Clock::now();
    unpacked = install::unpack_toolchain(archive, toolchains, "1.0.0");
    end = Clock::now();
  }
  if (!unpacked) {
    std::fprintf(stderr, "%s\n", unpacked.error().one_line().c_str());
    return 1;
  }
  std::printf("unpack of %d files of 1 KiB (deflated): %.1f ms\n", files + 1, ms(end - start));
  std::filesystem::remove_all(root);
  return 0;
}
