// A map that keeps insertion order. Inserting a key that is present replaces the
// value in place (the entry keeps its position and its stored key); removing keeps
// the order of the rest. Lookups go through a hash index, so building a map of n
// entries costs O(n); removal is O(n), which suits maps edited once per command.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillet {

template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class OrderedMap {
 public:
  struct Entry {
    K key;
    V value;
  };
  using iterator = typename std::vector<Entry>::iterator;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<std::pair<K, V>> entries) {
    for (const auto& [key, value] : entries) insert_or_replace(key, value);
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const Entry& at_index(size_t i) const { return entries_[i]; }

  Entry* find_entry(const K& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second];
  }
  const Entry* find_entry(const K& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second];
  }
  V* find(const K& key) {
    Entry* entry = find_entry(key);
    return entry ? &entry->value : nullptr;
  }
  const V* find(const K& key) const {
    const Entry* entry = find_entry(key);
    return entry ? &entry->value : nullptr;
  }
  bool contains(const K& key) const { return index_.count(key) != 0; }

  // Returns true when the key was new (appended), false when a value was replaced.
  bool insert_or_replace(K key, V value) {
    auto [it, inserted] = index_.try_emplace(key, entries_.size());
    if (!inserted) {
      entries_[it->second].value = std::move(value);
      return false;
    }
    entries_.push_back(Entry{std::move(key), std::move(value)});
    return true;
  }

  bool erase(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    const size_t position = it->second;
    index_.erase(it);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
    for (auto& [_, i] : index_) {
      if (i > position) --i;
    }
    return true;
  }

  friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
    if (a.entries_.size() != b.entries_.size()) return false;
    for (size_t i = 0; i < a.entries_.size(); ++i) {
      if (!(a.entries_[i].key == b.entries_[i].key) || !(a.entries_[i].value == b.entries_[i].value)) {
        return false;
      }
    }
    return true;
  }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<K, size_t, Hash, Eq> index_;
};

// Environment-like maps of text to text; keys compare exactly.
using StringMap = OrderedMap<std::string, std::string>;

}  // namespace quillet
