#include "install/progress.h"

#include <cstdio>
#include <vector>

#include "support/columns.h"
#include "support/text.h"

namespace quillet::install {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kRedrawInterval{100};

// The fewest columns the name keeps before a figure gives way: enough to tell one
// download from another ("https…x64.zip").
constexpr size_t kMinNameColumns = 12;

constexpr std::string_view kGap = "  ";

std::string duration_text(uint64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
  return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
}

// The figures of the line, the one that gives way first last: the amount, the time
// left, the speed.
std::vector<std::string> figures(const ProgressState& state) {
  if (state.unit == ProgressUnit::Files) {
    return {std::to_string(state.done) + " / " + std::to_string(state.total) + " files"};
  }
  std::vector<std::string> shown{size_text(state.done) + " / " + size_text(state.total)};
  const uint64_t moved = state.done > state.kept ? state.done - state.kept : 0;
  // Under a quarter of a second the speed says little.
  if (state.elapsed.count() < 250 || moved == 0) return shown;
  const double per_second = static_cast<double>(moved) * 1000 / static_cast<double>(state.elapsed.count());
  const std::string speed = size_text(static_cast<uint64_t>(per_second)) + "/s";
  if (state.done < state.total) {
    shown.push_back(
        duration_text(static_cast<uint64_t>(static_cast<double>(state.total - state.done) / per_second + 0.5)) +
        " left");
  }
  shown.push_back(speed);
  return shown;
}

}  // namespace

std::string size_text(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string progress_line(const ProgressState& state, size_t columns) {
  const size_t room = columns > 0 ? columns - 1 : 0;
  std::vector<std::string> shown = figures(state);
  // The figures in the order the line shows them: amount, speed, time left.
  const auto figure_text = [](const std::vector<std::string>& kept) {
    std::string text;
    const size_t order[] = {0, 2, 1};
    for (size_t index : order) {
      if (index < kept.size()) text += std::string(kGap) + kept[index];
    }
    return text;
  };
  const std::string verb(state.verb);
  const size_t name_columns = display_columns(state.name);
  const std::string amount = verb + figure_text({shown.front()});
  for (; !shown.empty(); shown.pop_back()) {
    const std::string tail = figure_text(shown);
    const size_t fixed = display_columns(verb) + 1 + display_columns(tail);
    if (fixed < room && room - fixed >= std::min(name_columns, kMinNameColumns)) {
      return verb + " " + shorten_middle(state.name, room - fixed) + tail;
    }
  }
  return shorten_end(amount, room);
}

Progress::Progress(ProgressStyle style, Output output, ConsoleColumns columns)
    : style_(style), output_(std::move(output)), columns_(std::move(columns)) {
  if (!columns_) columns_ = [] { return platform::console_columns(platform::StdStream::Err); };
}

Progress::~Progress() {
  // A phase that an error ended keeps its last line, and the error follows below it.
  if (open_ && redrawn_) write("\n");
}

void Progress::begin(std::string_view verb, std::string name, ProgressUnit unit, uint64_t total, uint64_t done) {
  if (open_) end();
  verb_ = std::string(verb);
  name_ = std::move(name);
  unit_ = unit;
  total_ = total;
  done_ = done;
  kept_ = done;
  started_ = Clock::now();
  open_ = true;
  redrawn_ = false;
  switch (style_) {
    case ProgressStyle::Quiet:
      return;
    case ProgressStyle::Lines:
      write_plain_line();
      return;
    case ProgressStyle::Redrawn:
      // A terminal that does not say how wide it is gets plain lines: a redrawn line
      // wider than the terminal would wrap, and each redraw would add a line.
      if (const std::optional<size_t> columns = columns_()) {
        redrawn_ = true;
        console_columns_ = *columns;
        drawn_columns_ = 0;
        draw();
      } else {
        write_plain_line();
      }
      return;
  }
}

void Progress::update(uint64_t done) {
  // Fewer than were kept: the download started again from its first byte.
  if (done < kept_) kept_ = 0;
  done_ = done;
  if (!redrawn_ || Clock::now() - drawn_ < kRedrawInterval) return;
  draw();
}

void Progress::end() {
  if (!open_) return;
  open_ = false;
  if (!redrawn_) return;
  draw();
  write("\n");
}

void Progress::write_plain_line() {
  std::string amount = unit_ == ProgressUnit::Bytes ? size_text(total_)
                                                    : std::to_string(total_) + (total_ == 1 ? " file" : " files");
  if (done_ > 0) amount += ", resumed at " + size_text(done_);
  write(verb_ + " " + name_ + " (" + amount + ")\n");
}

void Progress::draw() {
  drawn_ = Clock::now();
  // Followed at each redraw, so that a window made narrower meanwhile still gets a
  // line that fits; one that no longer tells keeps the width it had.
  if (const std::optional<size_t> columns = columns_()) console_columns_ = *columns;
  const ProgressState state{verb_,  name_, unit_, done_, total_, kept_,
                            std::chrono::duration_cast<std::chrono::milliseconds>(drawn_ - started_)};
  const std::string text = progress_line(state, console_columns_);
  const size_t columns = display_columns(text);
  std::string line = "\r" + text;
  // Spaces over what a longer line left, within the line's bound: not an erase to the
  // end (CSI K), which a Windows console before Windows 10 lacks, and which Wine's
  // console (8.0) shows as text while it takes virtual-terminal mode.
  const size_t covered = std::min(drawn_columns_, console_columns_ > 0 ? console_columns_ - 1 : 0);
  if (columns < covered) line.append(covered - columns, ' ');
  drawn_columns_ = columns;
  write(line);
}

}  // namespace quillet::install
