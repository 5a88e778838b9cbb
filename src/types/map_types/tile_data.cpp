/*
 * Implements TileData's fixed-size buffer operations and the std::hash specializations declared in
 * the header. Every factory here allocates a fresh 65,536-float buffer through the private
 * constructor and fills all of it, by value or by a bytewise copy; the hashes fold fields in one
 * at a time through mix.
 */
#include "types/map_types/tile_data.h"

#include <cstring>

#include <fmt/format.h>

#include "util/fatal.h"

namespace quorlith {

std::string to_debug_string(SourceId id) { return fmt::format("SourceId({})", id.value); }

std::string_view to_string(TileDataKind kind) { return kind == TileDataKind::Float ? "Float" : "Rgba"; }

// The buffer is left uninitialized here; every caller below writes all samples before returning.
TileData::TileData() : data_(new float[kTileSamples]) {}

TileData TileData::filled(float value) {
    TileData t;
    std::fill_n(t.data_.get(), kTileSamples, value);
    return t;
}

// Pixel words go in through bit_cast, so their bits reach the buffer as a float with the same
// representation.
TileData TileData::filled_words(std::uint32_t word) { return filled(std::bit_cast<float>(word)); }

TileData TileData::from_floats(std::span<const float> values) {
    if (values.size() != kTileSamples) fatal(fmt::format("TileData needs {} values, got {}", kTileSamples, values.size()));
    TileData t;
    std::memcpy(t.data_.get(), values.data(), kTileSamples * sizeof(float));
    return t;
}

TileData TileData::from_words(std::span<const std::uint32_t> words) {
    if (words.size() != kTileSamples) fatal(fmt::format("TileData needs {} values, got {}", kTileSamples, words.size()));
    TileData t;
    std::memcpy(t.data_.get(), words.data(), kTileSamples * sizeof(std::uint32_t));
    return t;
}

TileData TileData::clone() const {
    TileData t;
    std::memcpy(t.data_.get(), data_.get(), kTileSamples * sizeof(float));
    return t;
}

// Compares bytes, not float values: two NaNs with equal bits match, while 0.0 and -0.0 differ.
bool TileData::bitwise_equal(const TileData& other) const {
    return std::memcmp(data_.get(), other.data_.get(), kTileSamples * sizeof(float)) == 0;
}

std::string TileData::to_debug_string() const {
    std::string out = "TileData([";
    // Formats all 65,536 samples, so the text is long.
    for (std::size_t i = 0; i < kTileSamples; ++i) {
        if (i) out += ", ";
        fmt::format_to(std::back_inserter(out), "{}", data_[i]);
    }
    out += "])";
    return out;
}

} // namespace quorlith

namespace {
// Folds v into h with shifts of h, so the order in which fields are mixed affects the result.
inline std::size_t mix(std::size_t h, std::size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }
} // namespace

std::size_t std::hash<quorlith::SlotId>::operator()(const quorlith::SlotId& s) const noexcept {
    std::size_t h = std::hash<std::uint64_t>{}(s.source_id.value);
    h = mix(h, std::hash<std::string_view>{}(s.name));
    return mix(h, static_cast<std::size_t>(s.kind));
}

std::size_t std::hash<quorlith::TileKey>::operator()(const quorlith::TileKey& k) const noexcept {
    std::size_t h = std::hash<std::uint64_t>{}(k.source_hash);
    h = mix(h, std::hash<quorlith::SlotId>{}(k.slot));
    // Casting the int32 coordinates to uint32 before widening keeps a negative value such as -1
    // from sign-extending into a full-width size_t.
    h = mix(h, static_cast<std::uint32_t>(k.level));
    h = mix(h, static_cast<std::uint32_t>(k.x));
    return mix(h, static_cast<std::uint32_t>(k.y));
}

// The same fields as the TileKey hash minus source_hash, which a request does not carry.
std::size_t std::hash<quorlith::TileRequest>::operator()(const quorlith::TileRequest& r) const noexcept {
    std::size_t h = std::hash<quorlith::SlotId>{}(r.slot);
    h = mix(h, static_cast<std::uint32_t>(r.level));
    h = mix(h, static_cast<std::uint32_t>(r.x));
    return mix(h, static_cast<std::uint32_t>(r.y));
}
