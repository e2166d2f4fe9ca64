#include "platform/console_chunks.h"

namespace quillet::platform {

namespace {

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

size_t console_chunk_length(std::u16string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  if (limit > 1 && is_high_surrogate(text[limit - 1]) && is_low_surrogate(text[limit])) return limit - 1;
  return limit;
}

}  // namespace quillet::platform
