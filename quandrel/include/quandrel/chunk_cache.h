#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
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

// Decoded chunks kept so that windows which cross the same strip or tile decode it once, shared by
// every reader on every thread. One budget counts every chunk held, whichever file and reader it
// belongs to; least recently used chunks go first once it is reached.
//
// Readers on several threads meet in two ways. A chunk that one reader is decoding is not decoded
// again by another: the second waits for the first one's result (lookup). And a reader pins the
// chunks a window crosses before it decodes them (pin): pinned chunks are never evicted, and a pin
// is only granted while every pinned chunk of every reader fits the budget together, so readers on
// different bands or files cannot evict each other's chunks between the windows that share them.
// A reader whose pin is refused decodes what its window needs, as without a cache.
class ChunkCache {
public:
    struct Stats {
        std::uint64_t hits = 0;    // found held, or decoded by another reader meanwhile
        std::uint64_t misses = 0;  // neither held nor being decoded
        std::uint64_t waits = 0;   // hits that waited for another reader's decode
        std::uint64_t waiting = 0; // readers waiting now for another reader's decode
        std::uint64_t insertions = 0;
        std::uint64_t evictions = 0;
        std::uint64_t bytes = 0;        // held now
        std::uint64_t peak_bytes = 0;   // most ever held at once
        std::uint64_t chunks = 0;       // held now
        std::uint64_t pinned_bytes = 0; // what the chunks pinned now count against the budget
        std::uint64_t refused_pins = 0; // pins that did not fit beside the others
        // Chunks that window reads through this cache decoded from the file, whole or in part,
        // and the bytes those decodes produced (a hit decodes nothing).
        std::uint64_t decodes = 0;
        std::uint64_t decoded_bytes = 0;
    };

    explicit ChunkCache(std::uint64_t budget_bytes);
    ChunkCache(const ChunkCache&) = delete;
    ChunkCache& operator=(const ChunkCache&) = delete;

    // The right to decode one chunk that no reader holds or is decoding: readers that want it
    // meanwhile wait for keep(), or for the claim to be dropped without it (they then get nothing).
    // A reader holds at most one claim at a time and never waits while holding it.
    class Claim {
    public:
        Claim() = default;
        Claim(Claim&& other) noexcept { *this = std::move(other); }
        Claim& operator=(Claim&& other) noexcept;
        ~Claim() { finish(nullptr); }
        explicit operator bool() const { return cache_ != nullptr; }
        // Puts the decoded chunk in the cache (if it fits) and hands it to the waiting readers.
        void keep(DecodedChunk chunk) { finish(std::move(chunk)); }

    private:
        friend class ChunkCache;
        void finish(DecodedChunk chunk);
        ChunkCache* cache_ = nullptr;
        ChunkKey key_;
    };

    struct Lookup {
        DecodedChunk chunk; // set: found
        Claim claim;        // set: the caller decodes the chunk
        bool busy = false;  // another reader is decoding it and the caller would not wait
    };
    // The chunk if held, marked as just used; if another reader is decoding it, waits for its
    // result (wait) or says so (busy). Otherwise a claim when the caller means to decode the chunk
    // whole (claim), or nothing.
    Lookup lookup(const ChunkKey& key, bool claim, bool wait = true);
    // The chunk if held, marked as just used; null otherwise. Never waits.
    DecodedChunk find(const ChunkKey& key);
    // Keeps the chunk (replacing one under the same key) if room can be made for it by dropping
    // unpinned chunks, least recently used first; else keeps nothing and drops nothing.
    void insert(const ChunkKey& key, DecodedChunk chunk);
    // Whether a chunk of this many bytes fits the budget at all.
    bool admits(std::uint64_t bytes) const { return charge(bytes) <= budget_; }
    // Drops every chunk held; pins stay.
    void clear();

    // Chunks pinned by one reader until it drops the pin (or replaces it). Must not outlive its cache.
    class Pin {
    public:
        Pin() = default;
        Pin(Pin&& other) noexcept { *this = std::move(other); }
        Pin& operator=(Pin&& other) noexcept;
        ~Pin() { release(); }
        explicit operator bool() const { return cache_ != nullptr; }
        const ChunkCache* cache() const { return cache_; }
        void release();

    private:
        friend class ChunkCache;
        ChunkCache* cache_ = nullptr;
        std::vector<ChunkKey> keys_;
    };
    struct PinRequest {
        ChunkKey key;
        std::uint64_t bytes = 0; // the chunk's decoded size
    };
    // Pins every chunk asked for if, together with every chunk pinned already (by any reader), they
    // fit the budget; else pins nothing and returns an empty pin.
    Pin pin(std::span<const PinRequest> chunks);

    // Counts one chunk decoded by a reader of this cache.
    void note_decode(std::uint64_t bytes) {
        decodes_.fetch_add(1, std::memory_order_relaxed);
        decoded_bytes_.fetch_add(bytes, std::memory_order_relaxed);
    }

    std::uint64_t budget() const { return budget_; }
    Stats stats() const;

    // What one chunk of n bytes counts against the budget (its bytes plus bookkeeping).
    static std::uint64_t charge(std::uint64_t n) { return n + 128; }

private:
    struct KeyHash {
        std::size_t operator()(const ChunkKey& k) const noexcept;
    };
    // A chunk held, pinned, or both. Held and unpinned entries are in the recency list.
    struct Entry {
        DecodedChunk chunk; // null: not held
        std::uint64_t charge = 0;
        std::uint32_t pins = 0;
        std::list<ChunkKey>::iterator recency;
    };
    struct InFlight {
        bool done = false;
        DecodedChunk chunk;
    };

    // All below under mutex_.
    bool make_room(std::uint64_t charge);
    void put(const ChunkKey& key, DecodedChunk chunk);

    const std::uint64_t budget_;
    mutable std::mutex mutex_;
    std::condition_variable decoded_;
    std::unordered_map<ChunkKey, Entry, KeyHash> entries_;
    std::list<ChunkKey> recency_; // held and unpinned, most recently used first
    std::unordered_map<ChunkKey, std::shared_ptr<InFlight>, KeyHash> in_flight_;
    std::uint64_t held_bytes_ = 0;
    std::uint64_t unpinned_held_bytes_ = 0; // of the chunks in recency_
    std::uint64_t held_chunks_ = 0;
    std::uint64_t pinned_bytes_ = 0;
    std::uint64_t peak_bytes_ = 0;
    std::uint64_t waiting_ = 0;
    std::uint64_t hits_ = 0, misses_ = 0, waits_ = 0, insertions_ = 0, evictions_ = 0, refused_pins_ = 0;
    std::atomic<std::uint64_t> decodes_{0};
    std::atomic<std::uint64_t> decoded_bytes_{0};
};

} // namespace quandrel
