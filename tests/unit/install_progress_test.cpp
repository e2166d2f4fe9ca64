// The install's progress: the redrawn line's text, and what each style writes.
#include "commands/install_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::commands {
namespace {

using std::chrono::milliseconds;

TEST(InstallProgress, TheLineSaysWhatHowFarHowFastAndHowLong) {
  const struct {
    ProgressUnit unit;
    uint64_t done;
    uint64_t total;
    milliseconds elapsed;
    const char* text;
  } cases[] = {
      {ProgressUnit::Bytes, 0, 1000, milliseconds(0), "Get  0 B / 1000 B"},
      // Too soon for a speed.
      {ProgressUnit::Bytes, 512, 2048, milliseconds(100), "Get  512 B / 2.0 KiB"},
      {ProgressUnit::Bytes, 10u << 20, 80u << 20, milliseconds(2000), "Get  10.0 MiB / 80.0 MiB  5.0 MiB/s  14 s left"},
      {ProgressUnit::Bytes, 1u << 20, 600u << 20, milliseconds(1000),
       "Get  1.0 MiB / 600.0 MiB  1.0 MiB/s  9 min 59 s left"},
      {ProgressUnit::Bytes, 3u << 30, 3u << 30, milliseconds(3000), "Get  3.0 GiB / 3.0 GiB  1.0 GiB/s"},
      {ProgressUnit::Files, 120, 5000, milliseconds(5000), "Get  120 / 5000 files"},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_text("Get", c.unit, c.done, c.total, c.elapsed), c.text);
}

struct Recorder {
  std::vector<std::string> writes;
  Output output() {
    return [this](platform::StdStream stream, std::string_view text) {
      EXPECT_EQ(stream, platform::StdStream::Err);
      writes.emplace_back(text);
      return Status::success();
    };
  }
};

TEST(InstallProgress, PlainLinesAreOnePerPhaseAndQuietWritesNothing) {
  Recorder plain;
  {
    Progress progress(ProgressStyle::Lines, plain.output());
    progress.begin("Downloading x.zip", ProgressUnit::Bytes, 3u << 20);
    for (uint64_t done = 0; done <= 3u << 20; done += 1024) progress.update(done);
    progress.begin("Unpacking 1.0.0", ProgressUnit::Files, 5000);
    progress.update(10);
    progress.end();
    progress.begin("Unpacking 2.0.0", ProgressUnit::Files, 1);
    progress.end();
  }
  EXPECT_EQ(plain.writes, (std::vector<std::string>{"Downloading x.zip (3.0 MiB)\n", "Unpacking 1.0.0 (5000 files)\n",
                                                    "Unpacking 2.0.0 (1 file)\n"}));

  Recorder quiet;
  {
    Progress progress(ProgressStyle::Quiet, quiet.output());
    progress.begin("Downloading x.zip", ProgressUnit::Bytes, 10);
    progress.update(5);
  }
  EXPECT_TRUE(quiet.writes.empty());
}

TEST(InstallProgress, TheRedrawnLineIsDrawnAtMostTenTimesASecondAndEndsOnce) {
  Recorder drawn;
  {
    Progress progress(ProgressStyle::Redrawn, drawn.output());
    progress.begin("Downloading x.zip", ProgressUnit::Bytes, 1u << 30);
    // Thousands of updates at once: none redrawn before 100 ms have passed.
    for (uint64_t done = 0; done < 5000; ++done) progress.update(done);
    progress.end();
  }
  ASSERT_EQ(drawn.writes.size(), 3u);
  EXPECT_EQ(drawn.writes[0].substr(0, 1), "\r");
  EXPECT_NE(drawn.writes[1].find("4.9 KiB / 1.0 GiB"), std::string::npos) << drawn.writes[1];
  EXPECT_EQ(drawn.writes[2], "\n");
}

}  // namespace
}  // namespace quillet::commands
