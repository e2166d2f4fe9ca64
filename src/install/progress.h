// How an install shows what it is doing on standard error: on a terminal one line
// redrawn in place, at most ten times a second and never wider than the terminal;
// anywhere else (a pipe, a log file, a terminal whose width is unknown) one plain
// line per phase, with no carriage return or escape code; or nothing at all.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "output/output.h"
#include "platform/console.h"

namespace quillet::install {

enum class ProgressStyle { Redrawn, Lines, Quiet };

// What a phase counts.
enum class ProgressUnit { Bytes, Files };

// Where a phase stands, as the redrawn line tells it.
struct ProgressState {
  std::string_view verb;  // "Downloading", "Unpacking"
  std::string_view name;  // what: a URL, a version
  ProgressUnit unit = ProgressUnit::Bytes;
  uint64_t done = 0;
  uint64_t total = 0;
  // What was there before the phase began (a resumed download's bytes): no part of
  // the speed.
  uint64_t kept = 0;
  std::chrono::milliseconds elapsed{0};
};

// The redrawn line for a console `columns` wide: "Downloading X  3.2 MiB / 80.0 MiB
// 4.1 MiB/s  19 s left" for bytes (speed and time left once some time has passed),
// "Unpacking X  120 / 5000 files" for files. It takes at most `columns` - 1
// columns (display_columns), since a line that fills the last column wraps on some
// consoles and the next redraw would then start a line of its own. What does not
// fit goes in this order: the name's middle, for "…", down to a few columns; the
// speed; the time left; the name; and last the end of what remains.
std::string progress_line(const ProgressState& state, size_t columns);

// A size as people read it: "512 B", "3.2 KiB", "80.0 MiB", "1.5 GiB".
std::string size_text(uint64_t bytes);

// The width of the console that the redrawn line goes to, asked at each redraw;
// nothing when it is not known.
using ConsoleColumns = std::function<std::optional<size_t>()>;

class Progress {
 public:
  // `columns` is standard error's console width by default.
  Progress(ProgressStyle style, Output output, ConsoleColumns columns = nullptr);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A new phase, at `done` of `total` already (a resumed download); in the plain
  // style its one line is written now, and so it is in the redrawn style when the
  // console's width is not known.
  void begin(std::string_view verb, std::string name, ProgressUnit unit, uint64_t total, uint64_t done = 0);
  // How far the phase is; the redrawn line follows at most every 100 ms.
  void update(uint64_t done);
  // The phase is over: the redrawn line shows where it ended and the line is closed.
  void end();

 private:
  void draw();
  void write_plain_line();
  // Progress is a courtesy: a standard error that cannot be written does not fail
  // the install, whose result and errors still go out.
  void write(std::string_view text) { (void)output_(platform::StdStream::Err, text); }

  ProgressStyle style_;
  Output output_;
  ConsoleColumns columns_;
  std::string verb_;
  std::string name_;
  ProgressUnit unit_ = ProgressUnit::Bytes;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  uint64_t kept_ = 0;
  // Whether this phase is redrawn: the redrawn style on a console of known width.
  bool redrawn_ = false;
  size_t console_columns_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point drawn_;
  size_t drawn_columns_ = 0;
  bool open_ = false;
};

}  // namespace quillet::install
