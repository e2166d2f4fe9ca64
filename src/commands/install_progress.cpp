#include "commands/install_progress.h"

#include <cstdio>

namespace quillet::commands {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kRedrawInterval{100};

std::string duration_text(uint64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
  return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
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

std::string progress_text(std::string_view what, ProgressUnit unit, uint64_t done, uint64_t total,
                          std::chrono::milliseconds elapsed) {
  std::string text(what);
  if (unit == ProgressUnit::Files) {
    return text + "  " + std::to_string(done) + " / " + std::to_string(total) + " files";
  }
  text += "  " + size_text(done) + " / " + size_text(total);
  // Under a quarter of a second the speed says little.
  if (elapsed.count() < 250 || done == 0) return text;
  const double per_second = static_cast<double>(done) * 1000 / static_cast<double>(elapsed.count());
  text += "  " + size_text(static_cast<uint64_t>(per_second)) + "/s";
  if (done < total) {
    text += "  " + duration_text(static_cast<uint64_t>(static_cast<double>(total - done) / per_second + 0.5)) + " left";
  }
  return text;
}

Progress::Progress(ProgressStyle style, Output output) : style_(style), output_(std::move(output)) {
  if (style_ == ProgressStyle::Redrawn) {
    escapes_ = std::make_unique<platform::EscapeSequences>(platform::StdStream::Err);
  }
}

Progress::~Progress() {
  // A phase that an error ended keeps its last line, and the error follows below it.
  if (open_ && style_ == ProgressStyle::Redrawn) write("\n");
}

void Progress::begin(std::string what, ProgressUnit unit, uint64_t total) {
  if (open_) end();
  what_ = std::move(what);
  unit_ = unit;
  total_ = total;
  done_ = 0;
  started_ = Clock::now();
  open_ = true;
  switch (style_) {
    case ProgressStyle::Quiet:
      return;
    case ProgressStyle::Lines:
      write(what_ + " (" + (unit == ProgressUnit::Bytes ? size_text(total) : std::to_string(total) + (total == 1 ? " file" : " files")) +
            ")\n");
      return;
    case ProgressStyle::Redrawn:
      drawn_width_ = 0;
      draw();
      return;
  }
}

void Progress::update(uint64_t done) {
  done_ = done;
  if (style_ != ProgressStyle::Redrawn || Clock::now() - drawn_ < kRedrawInterval) return;
  draw();
}

void Progress::end() {
  if (!open_) return;
  open_ = false;
  if (style_ != ProgressStyle::Redrawn) return;
  draw();
  write("\n");
}

void Progress::draw() {
  drawn_ = Clock::now();
  const std::string text = progress_text(
      what_, unit_, done_, total_, std::chrono::duration_cast<std::chrono::milliseconds>(drawn_ - started_));
  std::string line = "\r" + text;
  if (escapes_ && escapes_->enabled()) {
    line += "\x1b[K";  // erase what a longer line left
  } else if (text.size() < drawn_width_) {
    line.append(drawn_width_ - text.size(), ' ');
  }
  drawn_width_ = text.size();
  write(line);
}

}  // namespace quillet::commands
