#include "platform/console_chunks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::platform {
namespace {

constexpr char16_t kHigh = 0xD83D;  // U+1F600 is D83D DE00
constexpr char16_t kLow = 0xDE00;

// `size` units of 'a' with `pieces` written from position `at`.
std::u16string text_of(size_t size, size_t at, std::u16string_view pieces) {
  std::u16string text(size, u'a');
  text.replace(at, pieces.size(), pieces);
  return text;
}

std::vector<size_t> chunk_lengths(std::u16string_view text) {
  std::vector<size_t> lengths;
  while (!text.empty()) {
    const size_t length = console_chunk_length(text);
    lengths.push_back(length);
    text.remove_prefix(length);
  }
  return lengths;
}

TEST(ConsoleChunks, NeverSplitASurrogatePairAtTheLimit) {
  const std::u16string pair{kHigh, kLow};
  struct Case {
    std::u16string text;
    std::vector<size_t> lengths;
  };
  const Case cases[] = {
      {text_of(8191, 8189, pair), {8191}},
      {text_of(8192, 8190, pair), {8192}},
      {text_of(8193, 8190, pair), {8192, 1}},
      {text_of(8193, 8191, pair), {8191, 2}},
      {text_of(8194, 8192, pair), {8192, 2}},
      // A lone high surrogate is no pair: cut where the limit says.
      {text_of(8193, 8191, std::u16string{kHigh}), {8192, 1}},
      {text_of(8193, 8191, std::u16string{kHigh, u'b'}), {8192, 1}},
      {std::u16string(), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chunk_lengths(c.text), c.lengths) << c.text.size();
  }
}

TEST(ConsoleChunks, TextOfPairsOnlyIsCutBetweenPairs) {
  std::u16string text = u"a";
  for (int i = 0; i < 3 * 8192; ++i) text += std::u16string{kHigh, kLow};
  size_t done = 0;
  for (size_t length : chunk_lengths(text)) {
    done += length;
    ASSERT_LE(length, kConsoleChunkUnits);
    if (done < text.size()) {
      EXPECT_NE(text[done], kLow) << done;
    }
  }
  EXPECT_EQ(done, text.size());
}

TEST(ConsoleChunks, ALimitOfOneStillMakesProgress) {
  EXPECT_EQ(console_chunk_length(std::u16string{kHigh, kLow}, 1), 1u);
}

}  // namespace
}  // namespace quillet::platform
