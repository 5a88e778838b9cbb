/*
 * A byte-budgeted cache of decoded chunks keyed by file, directory and chunk index, shared between
 * readers under one mutex. entries_ holds every known key, and recency_ lists only the unpinned
 * entries that hold a chunk, most recent at the front, so eviction takes from the back. Pins
 * reserve budget for a reader's chunks and keep them out of eviction until released. A lookup with
 * claim registers the key in in_flight_, so other readers wait for that decode; Claim::finish
 * stores the result and wakes them. put and make_room expect the caller to hold the mutex.
 */
#include "quandrel/chunk_cache.h"

#include <algorithm>
#include <utility>

namespace quandrel {

// Mixes the three key fields with separate multiplies and xor-shifts so that keys differing in
// only one field still spread across buckets.
std::size_t ChunkCache::KeyHash::operator()(const ChunkKey& k) const noexcept {
    std::uint64_t h = k.chunk * 0x9E3779B97F4A7C15ull;
    h ^= (k.ifd + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    h ^= (k.file + 0x85EBCA77C2B2AE63ull) * 0x165667B19E3779F9ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<std::size_t>(h);
}

ChunkCache::ChunkCache(std::uint64_t budget_bytes) : budget_(budget_bytes) {}

// Example: budget 100, held 90, 60 of it unpinned; a charge of 50 passes the first test (30 + 50 ≤
// 100) and evicts until held is 50 or less.
bool ChunkCache::make_room(std::uint64_t charge) {
    // Only unpinned chunks can go; if dropping all of them is not enough, drop none.
    if (held_bytes_ - unpinned_held_bytes_ + charge > budget_) return false;
    // recency_ cannot empty before the loop ends: once only pinned bytes remain, the test above
    // already guarantees they fit with charge.
    while (held_bytes_ + charge > budget_) {
        const auto it = entries_.find(recency_.back());
        held_bytes_ -= it->second.charge;
        unpinned_held_bytes_ -= it->second.charge;
        --held_chunks_;
        ++evictions_;
        recency_.pop_back();
        entries_.erase(it);
    }
    return true;
}

// A chunk whose charge alone exceeds the budget is not stored at all.
void ChunkCache::put(const ChunkKey& key, DecodedChunk chunk) {
    const std::uint64_t c = charge(chunk->size);
    if (c > budget_) return;
    // Replacing a held chunk: an unpinned entry is removed outright, while a pinned one keeps its
    // entry and pins and only loses its chunk.
    if (auto it = entries_.find(key); it != entries_.end() && it->second.chunk) {
        Entry& old = it->second;
        held_bytes_ -= old.charge;
        --held_chunks_;
        if (old.pins == 0) {
            recency_.erase(old.recency);
            unpinned_held_bytes_ -= old.charge;
            entries_.erase(it);
        } else {
            old.chunk.reset();
        }
    }
    // If room cannot be made the new chunk is dropped, and any previous chunk for the key is
    // already gone.
    if (!make_room(c)) return;
    Entry& e = entries_[key];
    // The pin reserved the entry's old charge, or the estimate from the pin request; the
    // reservation is moved to the real charge.
    if (e.pins > 0) pinned_bytes_ = pinned_bytes_ - e.charge + c;
    e.chunk = std::move(chunk);
    e.charge = c;
    held_bytes_ += c;
    ++held_chunks_;
    peak_bytes_ = std::max(peak_bytes_, held_bytes_);
    // Pinned entries stay out of recency_, which is what keeps make_room from evicting them.
    if (e.pins == 0) {
        recency_.push_front(key);
        e.recency = recency_.begin();
        unpinned_held_bytes_ += c;
    }
    ++insertions_;
}

// Returns a held chunk, a busy mark when another reader is decoding and wait is false, or a miss
// that carries a Claim when claim is true.
ChunkCache::Lookup ChunkCache::lookup(const ChunkKey& key, bool claim, bool wait) {
    std::unique_lock lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end() && it->second.chunk) {
        ++hits_;
        // splice moves the existing list node to the front, so the iterator stored in the entry
        // stays valid.
        if (it->second.pins == 0) recency_.splice(recency_.begin(), recency_, it->second.recency);
        return {it->second.chunk, {}};
    }
    if (auto f = in_flight_.find(key); f != in_flight_.end()) {
        if (!wait) {
            Lookup busy;
            busy.busy = true;
            return busy;
        }
        // The flight is copied out because finish erases it from in_flight_ while this reader
        // sleeps.
        const std::shared_ptr<InFlight> flight = f->second;
        ++waiting_;
        // The wait releases the mutex while sleeping and returns once finish has set done.
        decoded_.wait(lock, [&] { return flight->done; });
        --waiting_;
        if (flight->chunk) {
            ++hits_;
            ++waits_;
            return {flight->chunk, {}};
        }
        // The other reader could not decode it whole; this one decodes just what it needs.
        ++misses_;
        return {};
    }
    ++misses_;
    // A claimed miss obliges the caller to call finish on the Claim; until then every waiting
    // reader stays blocked.
    if (!claim) return {};
    in_flight_.emplace(key, std::make_shared<InFlight>());
    Lookup found;
    found.claim.cache_ = this;
    found.claim.key_ = key;
    return found;
}

// Unlike lookup, find ignores in-flight decodes and never blocks.
DecodedChunk ChunkCache::find(const ChunkKey& key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || !it->second.chunk) {
        ++misses_;
        return nullptr;
    }
    ++hits_;
    if (it->second.pins == 0) recency_.splice(recency_.begin(), recency_, it->second.recency);
    return it->second.chunk;
}

void ChunkCache::insert(const ChunkKey& key, DecodedChunk chunk) {
    if (!chunk) return;
    std::lock_guard lock(mutex_);
    put(key, std::move(chunk));
}

// Pinned entries survive with their chunks dropped, so Pin::release still finds them;
// pinned_bytes_ and the counters are left as they were.
void ChunkCache::clear() {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.pins == 0) {
            it = entries_.erase(it);
            continue;
        }
        it->second.chunk.reset();
        ++it;
    }
    recency_.clear();
    held_bytes_ = 0;
    unpinned_held_bytes_ = 0;
    held_chunks_ = 0;
}

// The claim already held is finished with nullptr first, so readers waiting on it wake and decode
// for themselves.
ChunkCache::Claim& ChunkCache::Claim::operator=(Claim&& other) noexcept {
    if (this != &other) {
        finish(nullptr);
        cache_ = std::exchange(other.cache_, nullptr);
        key_ = other.key_;
    }
    return *this;
}

// Clearing cache_ first makes a second finish a no-op; a null chunk reports failure, which waiters
// see as a miss.
void ChunkCache::Claim::finish(DecodedChunk chunk) {
    if (cache_ == nullptr) return;
    ChunkCache& c = *std::exchange(cache_, nullptr);
    {
        std::lock_guard lock(c.mutex_);
        // put receives a copy of the pointer, because the same chunk is then moved into the flight
        // for the waiters.
        if (chunk) c.put(key_, chunk);
        if (auto f = c.in_flight_.find(key_); f != c.in_flight_.end()) {
            f->second->done = true;
            f->second->chunk = std::move(chunk);
            c.in_flight_.erase(f);
        }
    }
    // Waiters are notified after the lock is dropped, so they can take it at once.
    c.decoded_.notify_all();
}

// All or nothing: the first pass sums the new reservation, e.g. one unknown key at 40 bytes plus
// one already pinned adds 40, and the pin is refused if the total pinned would exceed the budget.
ChunkCache::Pin ChunkCache::pin(std::span<const PinRequest> chunks) {
    std::lock_guard lock(mutex_);
    std::uint64_t added = 0;
    for (const PinRequest& r : chunks) {
        const auto it = entries_.find(r.key);
        if (it == entries_.end())
            added += charge(r.bytes);
        else if (it->second.pins == 0)
            added += it->second.chunk ? it->second.charge : charge(r.bytes);
    }
    if (pinned_bytes_ + added > budget_) {
        ++refused_pins_;
        return {};
    }
    Pin p;
    p.cache_ = this;
    p.keys_.reserve(chunks.size());
    for (const PinRequest& r : chunks) {
        // Keys not yet decoded get a placeholder entry without a chunk, so their bytes stay
        // reserved until the decode lands.
        auto [it, added_now] = entries_.try_emplace(r.key);
        Entry& e = it->second;
        if (added_now) e.charge = charge(r.bytes);
        // Only the first pin of an entry reserves its charge and removes it from recency_.
        if (e.pins++ == 0) {
            pinned_bytes_ += e.charge;
            if (e.chunk) {
                recency_.erase(e.recency);
                unpinned_held_bytes_ -= e.charge;
            }
        }
        p.keys_.push_back(r.key);
    }
    return p;
}

// The pins already held are released before the other Pin's keys are taken over.
ChunkCache::Pin& ChunkCache::Pin::operator=(Pin&& other) noexcept {
    if (this != &other) {
        release();
        cache_ = std::exchange(other.cache_, nullptr);
        keys_ = std::move(other.keys_);
        other.keys_.clear();
    }
    return *this;
}

// On the last pin, a placeholder that never received a chunk is erased and a held chunk rejoins
// recency_ at the front.
void ChunkCache::Pin::release() {
    if (cache_ == nullptr) return;
    ChunkCache& c = *std::exchange(cache_, nullptr);
    std::lock_guard lock(c.mutex_);
    for (const ChunkKey& key : keys_) {
        const auto it = c.entries_.find(key);
        Entry& e = it->second;
        if (--e.pins > 0) continue;
        c.pinned_bytes_ -= e.charge;
        if (!e.chunk) {
            c.entries_.erase(it);
            continue;
        }
        // Just used: the chunks a reader had pinned are the ones its neighbours want next.
        c.recency_.push_front(key);
        e.recency = c.recency_.begin();
        c.unpinned_held_bytes_ += e.charge;
    }
    keys_.clear();
}

ChunkCache::Stats ChunkCache::stats() const {
    std::lock_guard lock(mutex_);
    Stats st;
    st.hits = hits_;
    st.misses = misses_;
    st.waits = waits_;
    st.waiting = waiting_;
    st.insertions = insertions_;
    st.evictions = evictions_;
    st.bytes = held_bytes_;
    st.peak_bytes = peak_bytes_;
    st.chunks = held_chunks_;
    st.pinned_bytes = pinned_bytes_;
    st.refused_pins = refused_pins_;
    // The decode counters are atomics read with load, unlike the other fields that the mutex
    // guards.
    st.decodes = decodes_.load();
    st.decoded_bytes = decoded_bytes_.load();
    return st;
}

} // namespace quandrel
