#pragma once
#include <cstddef>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

#include "util/fatal.h"

namespace quorlith {

// Map with a fixed capacity that evicts its least recently used entry. Lookups
// through get() and insert() make the entry the most recently used; contains()
// and peek() leave the order alone. Iteration runs from most to least recent.
template <typename K, typename V, typename Hash = std::hash<K>>
class LruMap {
public:
    using Entry = std::pair<const K, V>;
    using const_iterator = typename std::list<Entry>::const_iterator;

    explicit LruMap(std::size_t capacity) : capacity_(capacity) {
        if (capacity_ == 0) fatal("LruMap needs a capacity of at least 1");
        index_.reserve(capacity_ < 4096 ? capacity_ : 4096);
    }
    LruMap(const LruMap&) = delete;
    LruMap& operator=(const LruMap&) = delete;
    LruMap(LruMap&&) noexcept = default;
    LruMap& operator=(LruMap&&) noexcept = default;

    std::size_t size() const { return index_.size(); }
    std::size_t capacity() const { return capacity_; }
    bool contains(const K& key) const { return index_.contains(key); }

    const V* peek(const K& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &it->second->second;
    }

    V* get(const K& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        entries_.splice(entries_.begin(), entries_, it->second);
        return &it->second->second;
    }

    // Replaces the value of an existing key; evicts the least recent entry when a
    // new key would exceed the capacity. Returns the stored value.
    V& insert(const K& key, V value) {
        if (V* existing = get(key)) {
            *existing = std::move(value);
            return *existing;
        }
        if (index_.size() >= capacity_) {
            index_.erase(entries_.back().first);
            entries_.pop_back();
        }
        entries_.emplace_front(key, std::move(value));
        index_.emplace(key, entries_.begin());
        return entries_.front().second;
    }

    // The entry the next insert of a new key evicts when the map is full.
    const Entry* least_recent() const { return entries_.empty() ? nullptr : &entries_.back(); }

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

private:
    std::size_t capacity_;
    std::list<Entry> entries_;
    std::unordered_map<K, typename std::list<Entry>::iterator, Hash> index_;
};

} // namespace quorlith
