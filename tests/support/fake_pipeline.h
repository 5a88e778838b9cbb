/*
 * Keeps each atlas layer of FakeAtlasBackend as a CPU array of 256 x 256 words, created on first
 * touch; upload and download copy whole layers, and build_mipmap fills a layer by running
 * mipmap_word over four others. Every upload, download and mipmap is counted in a Counters object
 * the caller can share. The layer count only rises through grow, within capacity and
 * `allocatable`. ScriptedSource is a TileSource whose compute counts the call and then runs the
 * test's function, with outputs, level range and hash set as plain members.
 */
#pragma once
// In-memory stand-ins for the GL side of the tile pipeline, for tests and benchmarks.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "gui/map/infrastructure/tilecache.h"
#include "types/map_types/source_traits.h"

namespace quorlith::testing {

// CPU reference of the two mipmap shaders, over 4 x 65,536 child words.
inline std::uint32_t mipmap_word(TileDataKind kind, const std::array<const std::uint32_t*, 4>& children, int x,
                                 int y) {
    // Each parent texel takes the 2 x 2 block at (2x, 2y) of a 512 x 512 image made of the four
    // children, k giving column k & 1 and row k >> 1.
    std::array<std::uint32_t, 4> s{};
    for (int k = 0; k < 4; ++k) {
        const int sx = 2 * x + (k & 1);
        const int sy = 2 * y + (k >> 1);
        // The quadrant adds 1 for the right half and 2 for the lower half; for example x = 130, y
        // = 5, k = 3 gives sx = 261 and sy = 11, so child 1, word 11 * 256 + 5.
        const int child = (sx >= 256 ? 1 : 0) + (sy >= 256 ? 2 : 0);
        s[k] = children[child][(sy % 256) * 256 + (sx % 256)];
    }
    // Float tiles take the mean of the samples that are not NaN.
    if (kind == TileDataKind::Float) {
        float sum = 0;
        int n = 0;
        for (std::uint32_t w : s) {
            const float v = std::bit_cast<float>(w);
            if (!std::isnan(v)) sum += v, ++n;
        }
        // When all four samples are NaN, the parent is NaN too.
        return n ? std::bit_cast<std::uint32_t>(sum / static_cast<float>(n)) : TileData::kNanBits;
    }
    // Colour words hold R in the top byte and alpha in the low byte; colours are weighted by alpha
    // so transparent samples add no colour.
    float r = 0, g = 0, b = 0, a = 0;
    for (std::uint32_t w : s) {
        const float pa = static_cast<float>(w & 0xFF) / 255.0f;
        r += static_cast<float>(w >> 24) / 255.0f * pa;
        g += static_cast<float>((w >> 16) & 0xFF) / 255.0f * pa;
        b += static_cast<float>((w >> 8) & 0xFF) / 255.0f * pa;
        a += pa;
    }
    // A block with no alpha at all gives a fully transparent word.
    if (a <= 0) return 0;
    const auto byte = [](float v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    // Colour is divided by the summed alpha, and alpha is averaged over four; one opaque white
    // sample and three transparent ones give white with alpha lround(0.25 * 255) = 64.
    return byte(r / a) << 24 | byte(g / a) << 16 | byte(b / a) << 8 | byte(a / 4);
}

class FakeAtlasBackend final : public AtlasBackend {
public:
    struct Counters {
        std::size_t uploads = 0;
        std::size_t downloads = 0;
        std::size_t mipmaps = 0;
    };

    // Capacity equals the starting layer count here, so grow always fails.
    explicit FakeAtlasBackend(std::uint32_t layers, std::shared_ptr<Counters> counters = std::make_shared<Counters>())
        : layers_(layers), capacity_(layers), texels_(layers), counters_(std::move(counters)) {}
    // An atlas that starts with `first` layers and may grow to `capacity`.
    FakeAtlasBackend(std::uint32_t first, std::uint32_t capacity)
        : layers_(first), capacity_(capacity), texels_(first), counters_(std::make_shared<Counters>()) {}

    std::uint32_t layer_count() const override { return layers_; }
    std::uint32_t layer_capacity() const override { return capacity_; }
    bool grow(std::uint32_t layers) override {
        // A request that does not raise the count, or exceeds capacity or `allocatable`, fails and
        // leaves the layers unchanged.
        if (layers <= layers_ || layers > capacity_ || layers > allocatable) return false;
        layers_ = layers;
        texels_.resize(layers);
        return true;
    }
    // The most layers an allocation succeeds with (a card that runs out of memory).
    std::uint32_t allocatable = UINT32_MAX;
    gl::GLname atlas_texture() const override { return 101; }
    gl::GLname rgba_texture_view() const override { return 102; }
    void upload(std::span<const std::uint32_t> words, AtlasSlot slot) override {
        // Copies as many bytes as the span holds, so the span must not be larger than one layer.
        std::memcpy(layer(slot.index), words.data(), words.size_bytes());
        ++counters_->uploads;
    }
    void download(AtlasSlot slot, std::span<std::uint32_t> destination) override {
        std::memcpy(destination.data(), layer(slot.index), destination.size_bytes());
        ++counters_->downloads;
    }
    void build_mipmap(TileDataKind kind, AtlasSlot dest, const std::array<AtlasSlot, 4>& sources) override {
        std::array<const std::uint32_t*, 4> children{};
        for (int k = 0; k < 4; ++k) children[k] = layer(sources[k].index);
        std::vector<std::uint32_t> out(kTileSamples);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) out[y * 256 + x] = mipmap_word(kind, children, x, y);
        std::memcpy(layer(dest.index), out.data(), out.size() * 4);
        ++counters_->mipmaps;
        if (on_mipmap) on_mipmap();
    }
    // Layers are allocated on first touch, so large atlases cost nothing until used.
    std::uint32_t* layer(std::uint32_t i) {
        // at() throws for an index at or past the current layer count.
        auto& l = texels_.at(i);
        if (!l) l = std::make_unique<std::uint32_t[]>(kTileSamples);
        return l.get();
    }
    std::shared_ptr<Counters> counters() const { return counters_; }
    // Called after each mipmap (tests let time pass here).
    std::function<void()> on_mipmap;

private:
    std::uint32_t layers_;
    std::uint32_t capacity_;
    std::vector<std::unique_ptr<std::uint32_t[]>> texels_;
    std::shared_ptr<Counters> counters_;
};

// A node whose behaviour a test sets through std::function members.
class ScriptedSource : public TileSource {
public:
    std::function<void(const TileRequest&, ComputeSteps&)> on_compute;
    std::optional<LevelRange> range;
    std::vector<SlotDescriptor> output_list{{"Float", TileDataKind::Float}};
    // Atomic so a test can change the hash while pipeline threads read it.
    std::atomic<std::uint64_t> hash{17};
    mutable std::atomic<int> compute_calls{0};

    std::string_view name() const override { return "Scripted"; }
    std::span<const SlotDescriptor> outputs() const override { return output_list; }
    void compute(const TileRequest& request, ComputeSteps& steps) const override {
        // Counted even when no on_compute is set; mutable because compute is const.
        ++compute_calls;
        if (on_compute) on_compute(request, steps);
    }
    std::optional<LevelRange> level_range() const override { return range; }
    std::uint64_t source_hash() const override { return hash.load(); }
};

} // namespace quorlith::testing
