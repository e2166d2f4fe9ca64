// How many columns of a terminal text takes, and text shortened to a number of
// columns, for a line that must not wrap (the progress line that an install redraws).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillet {

// The columns that a terminal takes to show `text`, never fewer: one for each
// character below U+1100 and for each byte that is no UTF-8 (a terminal shows
// U+FFFD for it), two for each character from U+1100 on. The characters that
// terminals show two columns wide (East Asian Width W and F of Unicode's UAX #11,
// and emoji) all lie there, as do most of those that a CJK locale shows two wide
// (the "ambiguous" ones, such as U+2026 "…"); the price is a column for each such
// character that a terminal shows one wide. A combining mark, which takes none, is
// counted as one.
size_t display_columns(std::string_view text);

// `text` when it takes at most `columns` columns; else its beginning and its end
// with "…" between them, in at most `columns` columns: a third of the room to the
// beginning and the rest to the end, where a URL has its file name. A character is
// kept whole or left out whole, and so is each escape that escape_controls writes
// (\0, \u202e, \x9b), so that a shortened message never shows half of one.
std::string shorten_middle(std::string_view text, size_t columns);

// `text` cut at its end to at most `columns` columns, by the same units.
std::string shorten_end(std::string_view text, size_t columns);

}  // namespace quillet
