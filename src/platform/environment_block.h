// A child's environment: the inherited entries with a toolchain's entries set over
// them, as pure functions so that they are tested on every platform. Tens of
// thousands of entries must cost time in proportion, so names are looked up
// through an index, never by walking the list for each entry.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/ordered_map.h"

namespace quillet::platform {

// The name of a "NAME=value" entry. Windows keeps hidden entries such as
// "=C:=C:\x" whose names start with '='.
template <class Char>
std::basic_string_view<Char> environment_entry_name(std::basic_string_view<Char> entry) {
  return entry.substr(0, entry.find(Char('='), 1));
}

// Sets each of `additions` ("NAME=value", in order) in `entries`: an entry whose
// name `fold` maps to the same text as an existing one replaces it in its place,
// any other is appended. `fold` is how the platform compares names.
template <class Char, class Fold>
void set_environment_entries(std::vector<std::basic_string<Char>>& entries,
                             std::vector<std::basic_string<Char>> additions, Fold fold) {
  using View = std::basic_string_view<Char>;
  std::unordered_map<std::basic_string<Char>, size_t> positions;
  positions.reserve(entries.size() + additions.size());
  for (size_t i = 0; i < entries.size(); ++i) positions.emplace(fold(environment_entry_name(View(entries[i]))), i);
  for (std::basic_string<Char>& addition : additions) {
    const auto [at, added] = positions.try_emplace(fold(environment_entry_name(View(addition))), entries.size());
    if (added) {
      entries.push_back(std::move(addition));
    } else {
      entries[at->second] = std::move(addition);
    }
  }
}

// Folds a UTF-16 name the way Windows compares variable names: each unit upper-cased.
using NameFold = std::u16string (*)(std::u16string_view name);

// The block CreateProcessW takes: `inherited` (as GetEnvironmentStringsW gives it,
// "NAME=value" entries each ending in NUL, the block in one more NUL) with each entry
// of `env` set in order, names compared after `fold`; sorted by folded name, as
// Windows keeps its environment.
std::u16string windows_environment_block(std::u16string_view inherited, const StringMap& env, NameFold fold);

}  // namespace quillet::platform
