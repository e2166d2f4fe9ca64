// A map that keeps insertion order. Inserting a key that is present replaces the
// value in place (the entry keeps its position and its stored key); removing keeps
// the order of the rest.
//
// What it costs decides what a large toolchains.json costs, so:
// - an empty map is one null pointer (most toolchains have no env and no unknown
//   keys, and each holds several maps);
// - each entry has its own allocation and the list holds pointers, so that growing
//   the list moves 8 bytes per entry instead of whole entries: a vector of entries
//   would hold the old and the new copy of every entry at once while it doubles;
// - small maps (most hold a handful of entries) are searched linearly; larger ones
//   get a flat open-addressing index of entry positions, so building a map of n
//   entries costs O(n). Removal is O(n), which suits maps edited once per command;
// - each index slot keeps part of its key's hash beside the position: growing the
//   index hashes no key again, and a probe compares keys only where the hashes
//   agree (hashing and comparing names was a fifth of loading 10,000 toolchains).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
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

 private:
  using Slot = std::unique_ptr<Entry>;

  // Walks the list of entry pointers, showing the entries.
  template <class E>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = E*;
    using reference = E&;

    Iterator() = default;
    explicit Iterator(const Slot* at) : at_(at) {}
    E& operator*() const { return **at_; }
    E* operator->() const { return at_->get(); }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++at_;
      return before;
    }
    friend bool operator==(const Iterator&, const Iterator&) = default;

   private:
    const Slot* at_ = nullptr;
  };

 public:
  using iterator = Iterator<Entry>;
  using const_iterator = Iterator<const Entry>;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<std::pair<K, V>> entries) {
    for (const auto& [key, value] : entries) insert_or_replace(key, value);
  }
  OrderedMap(const OrderedMap& other) {
    if (!other.body_) return;
    body_ = std::make_unique<Body>();
    body_->entries.reserve(other.size());
    for (const Slot& entry : other.body_->entries) body_->entries.push_back(std::make_unique<Entry>(*entry));
    body_->slots = other.body_->slots;
  }
  OrderedMap& operator=(const OrderedMap& other) {
    if (this != &other) *this = OrderedMap(other);
    return *this;
  }
  OrderedMap(OrderedMap&&) noexcept = default;
  OrderedMap& operator=(OrderedMap&&) noexcept = default;

  size_t size() const { return body_ ? body_->entries.size() : 0; }
  bool empty() const { return size() == 0; }
  iterator begin() { return iterator(first()); }
  iterator end() { return iterator(first() + size()); }
  const_iterator begin() const { return const_iterator(first()); }
  const_iterator end() const { return const_iterator(first() + size()); }
  const Entry& at_index(size_t i) const { return *body_->entries[i]; }

  Entry* find_entry(const K& key) {
    const size_t position = position_of(key);
    return position == kAbsent ? nullptr : body_->entries[position].get();
  }
  const Entry* find_entry(const K& key) const {
    const size_t position = position_of(key);
    return position == kAbsent ? nullptr : body_->entries[position].get();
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
    const bool indexed = body_ && !body_->slots.empty();
    const size_t hash = indexed ? Hash{}(key) : 0;
    const size_t position = indexed ? indexed_position_of(key, hash) : position_of(key);
    if (position != kAbsent) {
      body_->entries[position]->value = std::move(value);
      return false;
    }
    if (!body_) body_ = std::make_unique<Body>();
    std::vector<Slot>& entries = body_->entries;
    entries.push_back(std::make_unique<Entry>(Entry{std::move(key), std::move(value)}));
    if (!indexed) {
      if (entries.size() > kLinearLimit) rebuild_index(index_capacity_for(entries.size()));
    } else if (entries.size() * 4 > body_->slots.size() * 3) {
      grow_index(hash);
    } else {
      place(body_->slots, IndexSlot{static_cast<uint32_t>(entries.size()), static_cast<uint32_t>(hash)});
    }
    return true;
  }

  bool erase(const K& key) {
    const size_t position = position_of(key);
    if (position == kAbsent) return false;
    body_->entries.erase(body_->entries.begin() + static_cast<std::ptrdiff_t>(position));
    if (!body_->slots.empty()) rebuild_index(body_->slots.size());
    return true;
  }

  friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      const Entry& x = a.at_index(i);
      const Entry& y = b.at_index(i);
      if (!(x.key == y.key) || !(x.value == y.value)) return false;
    }
    return true;
  }

 private:
  static constexpr size_t kLinearLimit = 8;
  static constexpr size_t kAbsent = static_cast<size_t>(-1);

  // An entry's position plus one (0 marks a free slot) and the low half of its key's
  // hash.
  struct IndexSlot {
    uint32_t position = 0;
    uint32_t hash = 0;
  };

  struct Body {
    std::vector<Slot> entries;
    // Empty while the map is small; then kept at most three quarters full: a probe
    // mostly compares the kept hashes, which lie side by side.
    std::vector<IndexSlot> slots;
  };

  const Slot* first() const { return body_ ? body_->entries.data() : nullptr; }

  size_t position_of(const K& key) const {
    if (!body_) return kAbsent;
    if (!body_->slots.empty()) return indexed_position_of(key, Hash{}(key));
    const std::vector<Slot>& entries = body_->entries;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (Eq{}(entries[i]->key, key)) return i;
    }
    return kAbsent;
  }

  size_t indexed_position_of(const K& key, size_t hash) const {
    const std::vector<Slot>& entries = body_->entries;
    const std::vector<IndexSlot>& slots = body_->slots;
    const size_t mask = slots.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const IndexSlot stored = slots[slot];
      if (stored.position == 0) return kAbsent;
      if (stored.hash == static_cast<uint32_t>(hash) && Eq{}(entries[stored.position - 1]->key, key)) {
        return stored.position - 1;
      }
    }
  }

  static size_t index_capacity_for(size_t count) {
    size_t capacity = 16;
    while (capacity * 3 < count * 4) capacity *= 2;
    return capacity;
  }

  // The slot's home is chosen by the hash bits it keeps, so that moving it to a
  // larger index needs no key.
  static void place(std::vector<IndexSlot>& slots, IndexSlot entry) {
    const size_t mask = slots.size() - 1;
    size_t slot = entry.hash & mask;
    while (slots[slot].position != 0) slot = (slot + 1) & mask;
    slots[slot] = entry;
  }

  // Moves the indexed entries to an index twice as large, then adds the last entry.
  void grow_index(size_t last_hash) {
    std::vector<IndexSlot> larger(index_capacity_for(body_->entries.size()));
    for (const IndexSlot& stored : body_->slots) {
      if (stored.position != 0) place(larger, stored);
    }
    place(larger, IndexSlot{static_cast<uint32_t>(body_->entries.size()), static_cast<uint32_t>(last_hash)});
    body_->slots = std::move(larger);
  }

  // Indexes every entry afresh (positions change when an entry is removed).
  void rebuild_index(size_t capacity) {
    std::vector<IndexSlot>& slots = body_->slots;
    slots.assign(capacity, IndexSlot{});
    for (size_t i = 0; i < body_->entries.size(); ++i) {
      place(slots, IndexSlot{static_cast<uint32_t>(i + 1), static_cast<uint32_t>(Hash{}(body_->entries[i]->key))});
    }
  }

  std::unique_ptr<Body> body_;
};

// Environment-like maps of text to text; keys compare exactly.
using StringMap = OrderedMap<std::string, std::string>;

}  // namespace quillet
