#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace quandrel {

// Which decoded chunk: the caller's key for the file (readers of one file that use the same key
// share its chunks), the directory index and the chunk index.
struct ChunkKey {
    std::uint64_t file = 0;
    std::uint64_t ifd = 0;
    std::uint64_t chunk = 0;
    bool operator==(const ChunkKey&) const = default;
};

// The plain bytes of one whole chunk with any predictor undone, as window reads consume them.
struct ChunkBytes {
    // Left unset: the decoder overwrites every byte.
    explicit ChunkBytes(std::size_t n) : data(std::make_unique_for_overwrite<std::uint8_t[]>(n)), size(n) {}
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size;
};
using DecodedChunk = std::shared_ptr<const ChunkBytes>;

// Decoded chunks kept so that windows which cross the same strip or tile decode it once. Least
// recently used chunks go first once the byte budget is reached. The cache is split into shards,
// each with its own lock and an equal part of the budget, so readers on several threads rarely
// wait for each other; a chunk larger than one shard's part is never kept. Safe to share between
// threads and decoders.
class ChunkCache {
public:
    struct Stats {
        std::uint64_t hits = 0;
        std::uint64_t misses = 0;
        std::uint64_t insertions = 0;
        std::uint64_t evictions = 0;
        std::uint64_t bytes = 0;      // held now
        std::uint64_t peak_bytes = 0; // most ever held at once
        std::uint64_t chunks = 0;     // held now
        // Chunks that window reads through this cache decoded from the file, whole or in part,
        // and the bytes those decodes produced (a hit decodes nothing).
        std::uint64_t decodes = 0;
        std::uint64_t decoded_bytes = 0;
    };

    // shards = 0 picks a count from the hardware's threads (at most 64, at least 1).
    explicit ChunkCache(std::uint64_t budget_bytes, std::size_t shards = 0);
    ChunkCache(const ChunkCache&) = delete;
    ChunkCache& operator=(const ChunkCache&) = delete;

    // The chunk, marked as just used; null when absent.
    DecodedChunk find(const ChunkKey& key);
    // Keeps the chunk (replacing one under the same key) unless it is too large, then drops the
    // least recently used chunks of its shard until the shard fits its budget again.
    void insert(const ChunkKey& key, DecodedChunk chunk);
    // Whether a chunk of this many bytes would be kept at all.
    bool admits(std::uint64_t bytes) const { return charge(bytes) <= shard_budget_; }
    void clear();
    // Counts one chunk decoded by a reader of this cache.
    void note_decode(std::uint64_t bytes) {
        decodes_.fetch_add(1, std::memory_order_relaxed);
        decoded_bytes_.fetch_add(bytes, std::memory_order_relaxed);
    }

    std::uint64_t budget() const { return shard_budget_ * shards_.size(); }
    std::size_t shard_count() const { return shards_.size(); }
    Stats stats() const;

    // What one chunk of n bytes counts against the budget (its bytes plus bookkeeping).
    static std::uint64_t charge(std::uint64_t n) { return n + 128; }

private:
    struct KeyHash {
        std::size_t operator()(const ChunkKey& k) const noexcept;
    };
    struct Entry {
        ChunkKey key;
        DecodedChunk chunk;
        std::uint64_t charge;
    };
    struct Shard {
        mutable std::mutex mutex;
        std::list<Entry> lru; // most recently used first
        std::unordered_map<ChunkKey, std::list<Entry>::iterator, KeyHash> index;
        std::uint64_t bytes = 0;
        std::uint64_t hits = 0, misses = 0, insertions = 0, evictions = 0;
    };
    Shard& shard_for(const ChunkKey& key);
    void note_bytes(std::int64_t delta);

    std::uint64_t shard_budget_;
    std::vector<std::unique_ptr<Shard>> shards_;
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<std::uint64_t> peak_{0};
    std::atomic<std::uint64_t> decodes_{0};
    std::atomic<std::uint64_t> decoded_bytes_{0};
};

} // namespace quandrel
