/*
 * Serves a grid from vectors in memory through the GridReader interface and records how the loader
 * uses it. levels[0] is full resolution and levels[k + 1] is overview k; open_level logs each
 * request in opened and returns a Reader bound to that level, and each of its reads logs its
 * window in reads before copying it out. fail_reads makes every read return that error, and
 * on_read runs at the start of each read, so a test can act in the middle of a load.
 */
#pragma once
// A grid held in memory behind the load step's reader interface.
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/map/infrastructure/sources/geotiff_tile_loader.h"

namespace quorlith::testing {

struct MemoryLevel {
    RasterSize size;
    std::vector<float> values;        // float grids
    std::vector<std::uint8_t> rgba;   // colour grids, 4 bytes per pixel
};

class MemoryGrid : public GridReader {
public:
    std::vector<MemoryLevel> levels; // [0] full resolution, then the overviews
    std::vector<std::optional<std::size_t>> opened;
    std::vector<sampling::Window> reads;
    std::optional<std::string> fail_reads;
    std::function<void()> on_read;

    std::optional<RasterSize> overview_size(std::size_t overview) override {
        // Overview k exists only when levels has at least k + 2 entries; with 3 levels overviews 0
        // and 1 exist and 2 gives nullopt.
        if (overview + 1 >= levels.size()) return std::nullopt;
        return levels[overview + 1].size;
    }

    std::variant<std::unique_ptr<LevelReader>, std::string> open_level(std::optional<std::size_t> overview) override {
        opened.push_back(overview);
        // nullopt opens level 0. The Reader keeps a reference into levels, so the vector must not
        // change size while a reader is alive.
        return std::unique_ptr<LevelReader>(std::make_unique<Reader>(*this, levels[overview ? *overview + 1 : 0]));
    }

private:
    class Reader : public LevelReader {
    public:
        Reader(MemoryGrid& grid, const MemoryLevel& level) : grid_(grid), level_(level) {}
        std::optional<std::string> read_f32(const sampling::Window& w, std::span<float> out) override {
            return read(w, [&](std::size_t src, std::size_t dst) { out[dst] = level_.values[src]; });
        }
        std::optional<std::string> read_rgba(const sampling::Window& w, std::span<std::uint8_t> out) override {
            return read(w, [&](std::size_t src, std::size_t dst) { std::memcpy(&out[4 * dst], &level_.rgba[4 * src], 4); });
        }

    private:
        template <typename Copy>
        std::optional<std::string> read(const sampling::Window& w, Copy copy) {
            grid_.reads.push_back(w);
            if (grid_.on_read) grid_.on_read();
            // The window is logged and on_read has run even when the read then fails.
            if (grid_.fail_reads) return grid_.fail_reads;
            // The window must lie inside the level and span at most 512 pixels each way; a failed
            // EXPECT marks the test but the copy still runs.
            EXPECT_LE(w.c0 + w.w, level_.size.width);
            EXPECT_LE(w.r0 + w.h, level_.size.height);
            EXPECT_LE(w.w, 512u);
            EXPECT_LE(w.h, 512u);
            for (std::uint64_t r = 0; r < w.h; ++r)
                for (std::uint64_t c = 0; c < w.w; ++c)
                    copy((w.r0 + r) * level_.size.width + w.c0 + c, r * w.w + c);
            return std::nullopt;
        }
        MemoryGrid& grid_;
        const MemoryLevel& level_;
    };
};

} // namespace quorlith::testing
