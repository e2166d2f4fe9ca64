// A map that keeps insertion order. Inserting a key that is present replaces the
// value in place (the entry keeps its position and its stored key); removing keeps
// the order of the rest.
//
// The entries live in one vector; small maps (most env and unknown-key maps hold a
// handful of entries) are searched linearly and allocate nothing else. Larger ones
// get a flat open-addressing index of entry positions, so building a map of n
// entries costs O(n) with no per-entry allocation. Removal is O(n), which suits maps
// edited once per command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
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

  void reserve(size_t count) {
    entries_.reserve(count);
    if (count > kLinearLimit) grow_index_for(count);
  }

  Entry* find_entry(const K& key) {
    const size_t position = position_of(key);
    return position == kAbsent ? nullptr : &entries_[position];
  }
  const Entry* find_entry(const K& key) const {
    const size_t position = position_of(key);
    return position == kAbsent ? nullptr : &entries_[position];
  }
  V* find(const K& key) {
    Entry* entry = find_entry(key);
    return entry ? &entry->value : nullptr;
  }
  const V* find(const K& key) const {
    const Entry* entry = find_entry(key);
    return entry ? &entry->value : nullptr;
  }
  bool contains(const K& key) const { return position_of(key) != kAbsent; }

  // Returns true when the key was new (appended), false when a value was replaced.
  bool insert_or_replace(K key, V value) {
    const size_t position = position_of(key);
    if (position != kAbsent) {
      entries_[position].value = std::move(value);
      return false;
    }
    entries_.push_back(Entry{std::move(key), std::move(value)});
    if (!slots_.empty() || entries_.size() > kLinearLimit) {
      if ((entries_.size() * 2) > slots_.size()) {
        grow_index_for(entries_.size());
      } else {
        index_last();
      }
    }
    return true;
  }

  bool erase(const K& key) {
    const size_t position = position_of(key);
    if (position == kAbsent) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
    if (!slots_.empty()) rebuild_index(slots_.size());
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
  static constexpr size_t kLinearLimit = 8;
  static constexpr size_t kAbsent = static_cast<size_t>(-1);

  size_t position_of(const K& key) const {
    if (slots_.empty()) {
      for (size_t i = 0; i < entries_.size(); ++i) {
        if (Eq{}(entries_[i].key, key)) return i;
      }
      return kAbsent;
    }
    const size_t mask = slots_.size() - 1;
    for (size_t slot = Hash{}(key) & mask;; slot = (slot + 1) & mask) {
      const uint32_t stored = slots_[slot];
      if (stored == 0) return kAbsent;
      if (Eq{}(entries_[stored - 1].key, key)) return stored - 1;
    }
  }

  // Slots hold an entry's position plus one; 0 marks a free slot. The table is kept
  // at most half full so that probes stay short.
  void grow_index_for(size_t count) {
    size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    if (capacity > slots_.size()) rebuild_index(capacity);
  }

  void rebuild_index(size_t capacity) {
    slots_.assign(capacity, 0);
    const size_t mask = capacity - 1;
    for (size_t i = 0; i < entries_.size(); ++i) {
      size_t slot = Hash{}(entries_[i].key) & mask;
      while (slots_[slot] != 0) slot = (slot + 1) & mask;
      slots_[slot] = static_cast<uint32_t>(i + 1);
    }
  }

  void index_last() {
    const size_t mask = slots_.size() - 1;
    size_t slot = Hash{}(entries_.back().key) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<uint32_t>(entries_.size());
  }

  std::vector<Entry> entries_;
  std::vector<uint32_t> slots_;
};

// Environment-like maps of text to text; keys compare exactly.
using StringMap = OrderedMap<std::string, std::string>;

}  // namespace quillet
