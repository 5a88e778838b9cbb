/*
 * Defines the identifiers and payload of map tiles: sources, their typed output slots, tile
 * coordinates in a level pyramid, request and cache keys, and the 256 by 256 sample buffer. SlotId
 * and TileKey get hand-written orderings that agree with their equality, and hash specializations
 * let all keys sit in unordered containers. TileKey differs from TileRequest only by the
 * source_hash it carries, which request() drops.
 */
#pragma once
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/numbers.h"

namespace quorlith {

inline constexpr int kTileSize = 256;
// 256 * 256 = 65,536 samples, one 32-bit word each.
inline constexpr std::size_t kTileSamples = 256 * 256;

struct SourceId {
    std::uint64_t value = 0;
    friend constexpr auto operator<=>(const SourceId&, const SourceId&) = default;
};
std::string to_debug_string(SourceId id); // "SourceId(7)"

enum class TileDataKind : std::uint8_t { Float = 0, Rgba = 1 };
std::string_view to_string(TileDataKind kind); // "Float" / "Rgba"

// Names are static texts of the node's slot tables; equality compares characters.
struct SlotDescriptor {
    std::string_view name;
    TileDataKind kind;
    friend bool operator==(const SlotDescriptor&, const SlotDescriptor&) = default;
};

struct SlotId {
    SourceId source_id;
    // A string_view, so the characters must outlive every SlotId that refers to them.
    std::string_view name;
    TileDataKind kind = TileDataKind::Float;
    friend bool operator==(const SlotId& a, const SlotId& b) {
        return a.source_id == b.source_id && a.kind == b.kind && a.name == b.name;
    }
    // Ordered by source id, then name characters, then kind: the same three fields == compares, so
    // equal slots order as equal.
    friend std::strong_ordering operator<=>(const SlotId& a, const SlotId& b) {
        if (auto c = a.source_id <=> b.source_id; c != 0) return c;
        if (auto c = a.name.compare(b.name); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
        return a.kind <=> b.kind;
    }
};

// Tile (L, x, y) spans 256 * 2^L map units; its parent is (L+1, floor(x/2), floor(y/2)).
struct TileCoord {
    std::int32_t level = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend constexpr auto operator<=>(const TileCoord&, const TileCoord&) = default;

    constexpr TileCoord parent() const {
        // Summing in 64 bits keeps level + 1 from overflowing before saturate narrows it; with
        // floor division, x = -3 gives parent x -2, not -1.
        return {saturate<std::int32_t>(std::int64_t{level} + 1), floor_div(x, 2), floor_div(y, 2)};
    }
    // Children in the order (2x,2y), (2x+1,2y), (2x,2y+1), (2x+1,2y+1).
    constexpr std::array<TileCoord, 4> children() const {
        // Each coordinate is formed in 64 bits, so 2 * x + 1 cannot overflow int32 before
        // saturate; for (0, 1, -1) the children are (-1, 2, -2), (-1, 3, -2), (-1, 2, -1), (-1, 3,
        // -1).
        const std::int32_t l = saturate<std::int32_t>(std::int64_t{level} - 1);
        const std::int32_t x0 = saturate<std::int32_t>(2 * std::int64_t{x});
        const std::int32_t x1 = saturate<std::int32_t>(2 * std::int64_t{x} + 1);
        const std::int32_t y0 = saturate<std::int32_t>(2 * std::int64_t{y});
        const std::int32_t y1 = saturate<std::int32_t>(2 * std::int64_t{y} + 1);
        return {TileCoord{l, x0, y0}, TileCoord{l, x1, y0}, TileCoord{l, x0, y1}, TileCoord{l, x1, y1}};
    }
};

struct TileRequest {
    SlotId slot;
    std::int32_t level = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const TileRequest&, const TileRequest&) = default;
    TileCoord coord() const { return {level, x, y}; }
    // Keeps the slot and replaces only level, x and y.
    TileRequest with_coord(TileCoord c) const { return {slot, c.level, c.x, c.y}; }
};

struct TileKey {
    std::uint64_t source_hash = 0;
    SlotId slot;
    std::int32_t level = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const TileKey&, const TileKey&) = default;
    friend std::strong_ordering operator<=>(const TileKey& a, const TileKey& b) {
        // source_hash leads, so keys with one source hash sort together before slot and position
        // are compared.
        if (auto c = a.source_hash <=> b.source_hash; c != 0) return c;
        if (auto c = a.slot <=> b.slot; c != 0) return c;
        if (auto c = a.level <=> b.level; c != 0) return c;
        if (auto c = a.x <=> b.x; c != 0) return c;
        return a.y <=> b.y;
    }
    TileCoord coord() const { return {level, x, y}; }
    TileKey with_coord(TileCoord c) const { return {source_hash, slot, c.level, c.x, c.y}; }
    TileRequest request() const { return {slot, level, x, y}; }
};

struct Extent {
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    friend bool operator==(const Extent&, const Extent&) = default;
};

// Exactly 65,536 32-bit words: floats (NaN = no data) for Float slots, 0xRRGGBBAA
// pixels for Rgba slots. Row 0 lies at the smallest map y. Move-only handle.
class TileData {
public:
    // The bit pattern nan() fills a tile with; filled_words(kNanBits) gives the same tile.
    static constexpr std::uint32_t kNanBits = 0x7FC00000u;

    static TileData filled(float value);
    static TileData filled_words(std::uint32_t word);
    static TileData nan() { return filled(std::bit_cast<float>(kNanBits)); }
    // Any length other than 65,536 is a fatal error.
    static TileData from_floats(std::span<const float> values);
    static TileData from_words(std::span<const std::uint32_t> words);

    TileData(TileData&&) noexcept = default;
    TileData& operator=(TileData&&) noexcept = default;
    // Copies are made explicitly through clone(); a moved-from TileData has a null buffer and its
    // accessors must not be used.
    TileData(const TileData&) = delete;
    TileData& operator=(const TileData&) = delete;

    TileData clone() const;

    std::span<float> floats() { return {data_.get(), kTileSamples}; }
    std::span<const float> floats() const { return {data_.get(), kTileSamples}; }
    // Row-major: at(3, 2) reads index 2 * 256 + 3 = 515, with no bounds check.
    float at(int col, int row) const { return data_[static_cast<std::size_t>(row) * kTileSize + col]; }
    // Reinterprets the float's bits, for Rgba pixels stored in the same buffer.
    std::uint32_t word(std::size_t i) const { return std::bit_cast<std::uint32_t>(data_[i]); }
    void set_word(std::size_t i, std::uint32_t w) { data_[i] = std::bit_cast<float>(w); }
    const void* bytes() const { return data_.get(); }
    void* bytes() { return data_.get(); }
    bool bitwise_equal(const TileData& other) const;
    std::string to_debug_string() const; // "TileData([v0, v1, ...])"

private:
    TileData();
    std::unique_ptr<float[]> data_;
};

} // namespace quorlith

template <>
struct std::hash<quorlith::SourceId> {
    // Hashes only the numeric value, matching SourceId's defaulted comparison.
    std::size_t operator()(const quorlith::SourceId& id) const noexcept { return std::hash<std::uint64_t>{}(id.value); }
};
template <>
struct std::hash<quorlith::SlotId> {
    std::size_t operator()(const quorlith::SlotId& s) const noexcept;
};
template <>
struct std::hash<quorlith::TileKey> {
    std::size_t operator()(const quorlith::TileKey& k) const noexcept;
};
template <>
struct std::hash<quorlith::TileRequest> {
    std::size_t operator()(const quorlith::TileRequest& r) const noexcept;
};
