#include "platform/win32/growing_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quillet::platform {
namespace {

// What the two kinds of Win32 call do with a buffer of `size` units for `text`.
DWORD fill_or_need(const std::wstring& text, wchar_t* buffer, DWORD size) {
  if (text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);  // the size it needs
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = L'\0';
  return static_cast<DWORD>(text.size());
}

DWORD fill_or_truncate(const std::wstring& text, wchar_t* buffer, DWORD size) {
  const size_t kept = std::min<size_t>(text.size(), size - 1);
  std::copy(text.begin(), text.begin() + static_cast<ptrdiff_t>(kept), buffer);
  buffer[kept] = L'\0';
  // GetModuleFileNameW: the buffer's size when the text was cut.
  return text.size() + 1 > size ? size : static_cast<DWORD>(text.size());
}

// Texts around the first buffer's size, where an off-by-one would cut the last unit.
TEST(GrowingBuffer, GetsTheWholeTextForEitherWayOfSayingTooSmall) {
  constexpr size_t kInitial = 8;
  for (size_t length : {1, 6, 7, 8, 9, 15, 16, 17, 100}) {
    std::wstring text;
    for (size_t i = 0; i < length; ++i) text += static_cast<wchar_t>(L'a' + i % 26);
    const Result<std::wstring> needed = fill_growing_buffer(
        [&](wchar_t* buffer, DWORD size) { return fill_or_need(text, buffer, size); }, kInitial);
    const Result<std::wstring> truncated = fill_growing_buffer(
        [&](wchar_t* buffer, DWORD size) { return fill_or_truncate(text, buffer, size); }, kInitial);
    ASSERT_TRUE(needed) << length;
    ASSERT_TRUE(truncated) << length;
    EXPECT_EQ(*needed, text) << length;
    EXPECT_EQ(*truncated, text) << length;
  }
}

TEST(GrowingBuffer, AFailureCarriesTheLastError) {
  const Result<std::wstring> failed = fill_growing_buffer([](wchar_t*, DWORD) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return DWORD{0};
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().os_code(), static_cast<int>(ERROR_ENVVAR_NOT_FOUND));
}

}  // namespace
}  // namespace quillet::platform
