// How an install shows what it is doing on standard error: on a terminal one line
// redrawn in place, at most ten times a second; anywhere else (a pipe, a log file) one
// plain line per phase, with no carriage return or escape code; or nothing at all.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "output/output.h"
#include "platform/console.h"

namespace quillet::commands {

enum class ProgressStyle { Redrawn, Lines, Quiet };

// What a phase counts.
enum class ProgressUnit { Bytes, Files };

// The text of the redrawn line: "Downloading X  3.2 MiB / 80.0 MiB  4.1 MiB/s  19 s
// left" for bytes (speed and time left once some time has passed), "Unpacking X  120
// / 5000 files" for files.
std::string progress_text(std::string_view what, ProgressUnit unit, uint64_t done, uint64_t total,
                          std::chrono::milliseconds elapsed);

// A size as people read it: "512 B", "3.2 KiB", "80.0 MiB", "1.5 GiB".
std::string size_text(uint64_t bytes);

class Progress {
 public:
  Progress(ProgressStyle style, Output output);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A new phase; in the plain style its one line is written now.
  void begin(std::string what, ProgressUnit unit, uint64_t total);
  // How far the phase is; the redrawn line follows at most every 100 ms.
  void update(uint64_t done);
  // The phase is over: the redrawn line shows where it ended and the line is closed.
  void end();

 private:
  void draw();
  // Progress is a courtesy: a standard error that cannot be written does not fail
  // the install, whose result and errors still go out.
  void write(std::string_view text) { (void)output_(platform::StdStream::Err, text); }

  ProgressStyle style_;
  Output output_;
  // A Windows console renders the line's erase-to-end only in virtual-terminal mode.
  std::unique_ptr<platform::EscapeSequences> escapes_;
  std::string what_;
  ProgressUnit unit_ = ProgressUnit::Bytes;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point drawn_;
  size_t drawn_width_ = 0;
  bool open_ = false;
};

}  // namespace quillet::commands
