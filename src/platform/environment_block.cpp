#include "platform/environment_block.h"

#include <algorithm>

#include "support/text.h"

namespace quillet::platform {

std::u16string windows_environment_block(std::u16string_view inherited, const StringMap& env, NameFold fold) {
  std::vector<std::u16string> entries;
  for (size_t at = 0; at < inherited.size() && inherited[at] != u'\0';) {
    const size_t end = std::min(inherited.find(u'\0', at), inherited.size());
    entries.emplace_back(inherited.substr(at, end - at));
    at = end + 1;
  }
  std::vector<std::u16string> additions;
  additions.reserve(env.size());
  for (const auto& [name, value] : env) additions.push_back(utf8_to_utf16(name) + u"=" + utf8_to_utf16(value));
  set_environment_entries(entries, std::move(additions), fold);

  // Each name is folded once; the sort compares the folded names as Windows does
  // (ordinal, case ignored), the order of equal ones kept.
  std::vector<std::pair<std::u16string, size_t>> order;
  order.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    order.emplace_back(fold(environment_entry_name(std::u16string_view(entries[i]))), i);
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::u16string block;
  for (const auto& [name, i] : order) {
    block += entries[i];
    block += u'\0';
  }
  block += u'\0';
  return block;
}

}  // namespace quillet::platform
