// The earlier signed indexes that a mirror keeps (commands/mirror.h), so that a
// toolchain pinned to a version stays installable after the publisher's newest index
// stops listing it. Each lies beside the mirror's index.json as index-SERIAL.json,
// with its signature as index-SERIAL.json.sig, so that its relative references
// resolve to the same files as before; the file index-history.txt names them, newest
// first, one a line. The list is not signed: it says only where to look, and each
// index it names is believed by its own signature alone (IndexUse::earlier_index),
// so whoever can write the list can hide an earlier index but not forge one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "install/location.h"
#include "install/release_index.h"

namespace quillet::install {

inline constexpr std::string_view kIndexHistoryFileName = "index-history.txt";

// Thousands of names take under 64 KiB; no mirror comes near.
inline constexpr uint64_t kMaxIndexHistoryBytes = uint64_t{64} << 10;

// "index-12.json": the name of the earlier index of serial 12.
std::string earlier_index_name(uint64_t serial);

// The names of earlier indexes that the text of index-history.txt lists, in its
// order, each once. Only names of earlier_index_name's form are taken: any other
// line (blank, a "#" comment, a path, a URL) names nothing to read, so no list leads
// outside the mirror's folder. Lines may end in CR LF.
std::vector<std::string> parse_index_history(std::string_view text);

// The text of index-history.txt that lists `names`, newest first.
std::string index_history_text(const std::vector<std::string>& names);

// The file `name` in the folder of the index at `index`: for a URL, its last path
// segment replaced and its query kept.
Location sibling_location(const Location& index, std::string_view name);

// Whether `earlier` lists the archive of a version and target that `current` does
// not list: a mirror keeps an index that it replaces only then, since every archive
// of the versions it names stays findable through `current` or the indexes kept
// before.
bool lists_archives_beyond(const ReleaseIndex& earlier, const ReleaseIndex& current);

}  // namespace quillet::install
