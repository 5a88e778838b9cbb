#include "quandrel/chunk_cache.h"

#include <algorithm>
#include <thread>

namespace quandrel {

std::size_t ChunkCache::KeyHash::operator()(const ChunkKey& k) const noexcept {
    // Neighbouring chunk indices must land in different shards: mix all bits.
    std::uint64_t h = k.chunk * 0x9E3779B97F4A7C15ull;
    h ^= (k.ifd + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    h ^= (k.file + 0x85EBCA77C2B2AE63ull) * 0x165667B19E3779F9ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<std::size_t>(h);
}

ChunkCache::ChunkCache(std::uint64_t budget_bytes, std::size_t shards) {
    if (shards == 0) {
        // Twice the threads keeps two pool threads apart most of the time.
        const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
        shards = std::min<std::size_t>(2 * threads, 64);
    }
    shards = std::max<std::size_t>(shards, 1);
    shard_budget_ = budget_bytes / shards;
    shards_.reserve(shards);
    for (std::size_t i = 0; i < shards; ++i) shards_.push_back(std::make_unique<Shard>());
}

ChunkCache::Shard& ChunkCache::shard_for(const ChunkKey& key) {
    // The low bits feed the map's buckets; the shard takes the high ones.
    return *shards_[(KeyHash{}(key) >> 40) % shards_.size()];
}

void ChunkCache::note_bytes(std::int64_t delta) {
    const std::uint64_t now = bytes_.fetch_add(static_cast<std::uint64_t>(delta)) + static_cast<std::uint64_t>(delta);
    std::uint64_t peak = peak_.load(std::memory_order_relaxed);
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
}

DecodedChunk ChunkCache::find(const ChunkKey& key) {
    Shard& s = shard_for(key);
    std::lock_guard lock(s.mutex);
    auto it = s.index.find(key);
    if (it == s.index.end()) {
        ++s.misses;
        return nullptr;
    }
    ++s.hits;
    s.lru.splice(s.lru.begin(), s.lru, it->second);
    return it->second->chunk;
}

void ChunkCache::insert(const ChunkKey& key, DecodedChunk chunk) {
    if (!chunk) return;
    const std::uint64_t c = charge(chunk->size);
    if (c > shard_budget_) return;
    Shard& s = shard_for(key);
    std::lock_guard lock(s.mutex);
    std::int64_t delta = 0;
    if (auto it = s.index.find(key); it != s.index.end()) {
        s.bytes -= it->second->charge;
        delta -= static_cast<std::int64_t>(it->second->charge);
        s.lru.erase(it->second);
        s.index.erase(it);
    }
    // Room is made before the chunk is counted, so the shard never holds more than its part.
    while (s.bytes + c > shard_budget_ && !s.lru.empty()) {
        Entry& last = s.lru.back();
        s.bytes -= last.charge;
        delta -= static_cast<std::int64_t>(last.charge);
        s.index.erase(last.key);
        s.lru.pop_back();
        ++s.evictions;
    }
    if (delta != 0) note_bytes(delta);
    s.lru.push_front(Entry{key, std::move(chunk), c});
    s.index.emplace(key, s.lru.begin());
    s.bytes += c;
    ++s.insertions;
    note_bytes(static_cast<std::int64_t>(c));
}

void ChunkCache::clear() {
    for (auto& sp : shards_) {
        std::lock_guard lock(sp->mutex);
        note_bytes(-static_cast<std::int64_t>(sp->bytes));
        sp->bytes = 0;
        sp->index.clear();
        sp->lru.clear();
    }
}

ChunkCache::Stats ChunkCache::stats() const {
    Stats st;
    for (const auto& sp : shards_) {
        std::lock_guard lock(sp->mutex);
        st.hits += sp->hits;
        st.misses += sp->misses;
        st.insertions += sp->insertions;
        st.evictions += sp->evictions;
        st.bytes += sp->bytes;
        st.chunks += sp->index.size();
    }
    st.peak_bytes = peak_.load();
    st.decodes = decodes_.load();
    st.decoded_bytes = decoded_bytes_.load();
    return st;
}

} // namespace quandrel
