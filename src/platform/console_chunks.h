// How text is cut into the pieces that one WriteConsoleW call takes, as a pure
// function so that it is tested on every platform.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillet::platform {

// The UTF-16 units that one WriteConsoleW call is given at most.
inline constexpr size_t kConsoleChunkUnits = 8192;

// The length of the next piece of `text`: at most `limit` units, and one less when
// the piece would end between the two halves of a surrogate pair, which the console
// would show as two replacement characters. A lone surrogate is cut like any unit.
size_t console_chunk_length(std::u16string_view text, size_t limit = kConsoleChunkUnits);

}  // namespace quillet::platform
