// The install's progress: the redrawn line's text and how it is cut to the console,
// and what each style writes.
#include "install/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/columns.h"

namespace quillet::install {
namespace {

using std::chrono::milliseconds;

// Far wider than the longest line these tests build, 117 columns, so at this width nothing is cut.
constexpr size_t kWide = 1000;

TEST(InstallProgress, TheLineSaysWhatHowFarHowFastAndHowLong) {
  const struct {
    ProgressUnit unit;
    uint64_t done;
    uint64_t total;
    // What an earlier run had already fetched. It is taken off before dividing for the speed: (50
    // - 40) MiB in 2 s gives 5.0 MiB/s. The time left comes from what is still to fetch: 80 - 50 =
    // 30 MiB at that speed is 6 s.
    uint64_t kept;
    // At 100 ms the speed and the time left are both withheld, while at 1000 ms they are shown. A
    // finished download keeps its speed but drops the time left, and a count of files shows
    // neither, even after 5 s.
    milliseconds elapsed;
    const char* text;
  } cases[] = {
      {ProgressUnit::Bytes, 0, 1000, 0, milliseconds(0), "Get x  0 B / 1000 B"},
      // Too soon for a speed.
      {ProgressUnit::Bytes, 512, 2048, 0, milliseconds(100), "Get x  512 B / 2.0 KiB"},
      {ProgressUnit::Bytes, 10u << 20, 80u << 20, 0, milliseconds(2000),
       "Get x  10.0 MiB / 80.0 MiB  5.0 MiB/s  14 s left"},
      {ProgressUnit::Bytes, 1u << 20, 600u << 20, 0, milliseconds(1000),
       "Get x  1.0 MiB / 600.0 MiB  1.0 MiB/s  9 min 59 s left"},
      {ProgressUnit::Bytes, 3u << 30, 3u << 30, 0, milliseconds(3000), "Get x  3.0 GiB / 3.0 GiB  1.0 GiB/s"},
      // A resumed download's speed counts only what came since.
      {ProgressUnit::Bytes, 50u << 20, 80u << 20, 40u << 20, milliseconds(2000),
       "Get x  50.0 MiB / 80.0 MiB  5.0 MiB/s  6 s left"},
      {ProgressUnit::Files, 120, 5000, 0, milliseconds(5000), "Get x  120 / 5000 files"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_line(ProgressState{"Get", "x", c.unit, c.done, c.total, c.kept, c.elapsed}, kWide), c.text);
  }
}

// A line may fill at most one column less than the console has. At 80 columns that is 79:
// "Downloading " takes 12 and the figures 43, which leaves 24 for the name. The "…" takes 2 of
// these and the other 22 are split into 7 from the front and 15 from the end, so that the file
// name's ending stays readable.
TEST(InstallProgress, TheLineIsCutToTheConsoleNameFirstThenTheFigures) {
  const std::string url = "https://localhost:4443/2026.2.0/quillet-2026.2.0-linux-x64.zip";  // 62 columns
  const ProgressState state{"Downloading", url, ProgressUnit::Bytes, 10u << 20, 80u << 20, 0, milliseconds(2000)};
  const struct {
    size_t columns;
    const char* line;
  } cases[] = {
      {kWide, "Downloading https://localhost:4443/2026.2.0/quillet-2026.2.0-linux-x64.zip  10.0 MiB / 80.0 MiB  "
              "5.0 MiB/s  14 s left"},
      // The whole line is 117 columns: at 118 it fits with the last column free.
      {118, "Downloading https://localhost:4443/2026.2.0/quillet-2026.2.0-linux-x64.zip  10.0 MiB / 80.0 MiB  "
            "5.0 MiB/s  14 s left"},
      // "…" counts two columns (columns.h): the name loses three characters for it.
      {117, "Downloading https://localhost:4\xE2\x80\xA6/2026.2.0/quillet-2026.2.0-linux-x64.zip  10.0 MiB / "
            "80.0 MiB  5.0 MiB/s  14 s left"},
      {80, "Downloading https:/\xE2\x80\xA6" "0-linux-x64.zip  10.0 MiB / 80.0 MiB  5.0 MiB/s  14 s left"},
      // Below a few columns of the name, the speed goes, then the time left.
      {60, "Downloading http\xE2\x80\xA6x-x64.zip  10.0 MiB / 80.0 MiB  14 s left"},
      {48, "Downloading http\xE2\x80\xA6-x64.zip  10.0 MiB / 80.0 MiB"},
      // Then the name, and last the end of what remains.
      {40, "Downloading  10.0 MiB / 80.0 MiB"},
      {20, "Downloading  10.0 M"},
      {1, ""},
      {0, ""},
  };
  for (const auto& c : cases) {
    const std::string line = progress_line(state, c.columns);
    EXPECT_EQ(line, c.line) << c.columns;
    // No width is less than zero, so the strict comparison below can't be asked of a console of 0
    // columns; there the empty line is the whole check.
    if (c.columns > 0) {
      // Strictly less, because a character in the last column can make a console wrap, and a
      // carriage return would then go back only to the start of the second row.
      EXPECT_LT(display_columns(line), c.columns) << c.columns;
    }
  }
}

// Stands in for the console and keeps each write as its own element, so tests can check how often
// something was written as well as what. The callback holds a pointer to this object, so a
// Recorder has to outlive the Progress that writes to it.
struct Recorder {
  std::vector<std::string> writes;
  Output output() {
    return [this](platform::StdStream stream, std::string_view text) {
      EXPECT_EQ(stream, platform::StdStream::Err);
      // Copied into a string, since the view need not stay valid after the call.
      writes.emplace_back(text);
      return Status::success();
    };
  }
};

TEST(InstallProgress, PlainLinesAreOnePerPhaseAndQuietWritesNothing) {
  Recorder plain;
  {
    // The inner block destroys the Progress before the writes are compared, so anything its
    // destructor wrote would be seen too.
    Progress progress(ProgressStyle::Lines, plain.output());
    progress.begin("Downloading", "x.zip", ProgressUnit::Bytes, 3u << 20);
    // 3073 updates, from 0 to the full 3 MiB, and none may add a line in this style.
    for (uint64_t done = 0; done <= 3u << 20; done += 1024) progress.update(done);
    // Begins a new phase without an end() for the last one, which must neither lose nor repeat a
    // line. The last argument is the part already there, shown as "resumed at".
    progress.begin("Downloading", "y.zip", ProgressUnit::Bytes, 3u << 20, 1u << 20);
    progress.begin("Unpacking", "1.0.0", ProgressUnit::Files, 5000);
    progress.update(10);
    progress.end();
    // A total of one checks the singular "1 file".
    progress.begin("Unpacking", "2.0.0", ProgressUnit::Files, 1);
    progress.end();
  }
  EXPECT_EQ(plain.writes,
            (std::vector<std::string>{"Downloading x.zip (3.0 MiB)\n", "Downloading y.zip (3.0 MiB, resumed at 1.0 MiB)\n",
                                      "Unpacking 1.0.0 (5000 files)\n", "Unpacking 2.0.0 (1 file)\n"}));

  Recorder quiet;
  {
    Progress progress(ProgressStyle::Quiet, quiet.output());
    progress.begin("Downloading", "x.zip", ProgressUnit::Bytes, 10);
    progress.update(5);
  }
  EXPECT_TRUE(quiet.writes.empty());
}

TEST(InstallProgress, TheRedrawnLineIsDrawnAtMostTenTimesASecondAndEndsOnce) {
  Recorder drawn;
  {
    // The third argument is asked for the console's width; an empty optional would mean that the
    // width is unknown.
    Progress progress(ProgressStyle::Redrawn, drawn.output(), [] { return std::optional<size_t>(80); });
    progress.begin("Downloading", "x.zip", ProgressUnit::Bytes, 1u << 30);
    // Thousands of updates at once: none redrawn before 100 ms have passed.
    for (uint64_t done = 0; done < 5000; ++done) progress.update(done);
    // Draws the last state even though 100 ms have not passed, then ends the line. The last update
    // was 4999 bytes, and 4999 / 1024 rounds to the 4.9 KiB looked for below.
    progress.end();
  }
  // One write from begin(), then two from end(): the final state and the newline. The destructor
  // has run by now as well and must not have ended the line again.
  ASSERT_EQ(drawn.writes.size(), 3u);
  EXPECT_EQ(drawn.writes[0].substr(0, 1), "\r");
  EXPECT_NE(drawn.writes[1].find("4.9 KiB / 1.0 GiB"), std::string::npos) << drawn.writes[1];
  EXPECT_EQ(drawn.writes[2], "\n");
}

TEST(InstallProgress, EachRedrawFitsTheConsoleAsItIsThenAndAnUnknownWidthGetsPlainLines) {
  Recorder drawn;
  size_t columns = 40;
  {
    // Captures columns by reference, so the change made between begin() and end() is what the
    // second redraw gets.
    Progress progress(ProgressStyle::Redrawn, drawn.output(), [&] { return std::optional<size_t>(columns); });
    progress.begin("Downloading", std::string(100, 'n'), ProgressUnit::Bytes, 1000);
    columns = 20;  // the window made narrower
    progress.end();
  }
  ASSERT_EQ(drawn.writes.size(), 3u);
  for (const std::string& write : {drawn.writes[0], drawn.writes[1]}) {
    // Leaves out the leading carriage return, which takes no column. The first write is held to
    // the 40 columns of its time and the second to the later 20.
    EXPECT_LT(display_columns(write.substr(1)), write == drawn.writes[0] ? 40u : 20u) << write;
  }

  Recorder unknown;
  {
    // Without a width the line can't be cut to fit, so the redrawn style falls back to one plain
    // line for the phase, and update() and end() add nothing.
    Progress progress(ProgressStyle::Redrawn, unknown.output(), [] { return std::optional<size_t>(); });
    progress.begin("Downloading", "x.zip", ProgressUnit::Bytes, 2048);
    progress.update(1024);
    progress.end();
  }
  EXPECT_EQ(unknown.writes, (std::vector<std::string>{"Downloading x.zip (2.0 KiB)\n"}));
}

}  // namespace
}  // namespace quillet::install
