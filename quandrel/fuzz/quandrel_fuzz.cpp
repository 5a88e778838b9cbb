// libFuzzer entry: open a file from bytes and read every window of every directory, with limits,
// once plainly, once through a small decoded-chunk cache and once through another that also keeps
// every band pinned until the row of windows ends (as a tile row of the map does); all must give
// the same outcome and the same pixels.
#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>
#include <cstdint>
#include <exception>
#include <vector>

#include "quandrel/decoder.h"
#include "quandrel/log.h"

namespace {
constexpr std::uint64_t kWindow = 512;
constexpr std::uint64_t kMaxSide = 4096; // windows past this are not visited

// Reads one window through both decoders from the same starting contents; traps on any difference.
template <class T>
void read_both(quandrel::Decoder& plain, quandrel::Decoder& cached, std::size_t i, std::uint64_t x, std::uint64_t y,
               std::uint64_t w, std::uint64_t h, std::vector<T>& a, std::vector<T>& b) {
    std::fill(a.begin(), a.end(), T{});
    std::fill(b.begin(), b.end(), T{});
    quandrel::Result<void> ra = std::is_same_v<T, float>
                                    ? plain.read_raster_window_f32(i, x, y, w, h, std::span<float>(reinterpret_cast<float*>(a.data()), a.size() * sizeof(T) / 4))
                                    : plain.read_raster_window(i, x, y, w, h, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(a.data()), a.size() * sizeof(T)));
    quandrel::Result<void> rb = std::is_same_v<T, float>
                                    ? cached.read_raster_window_f32(i, x, y, w, h, std::span<float>(reinterpret_cast<float*>(b.data()), b.size() * sizeof(T) / 4))
                                    : cached.read_raster_window(i, x, y, w, h, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(b.data()), b.size() * sizeof(T)));
    if (bool(ra) != bool(rb)) __builtin_trap();
    if (!ra && ra.error().display() != rb.error().display()) __builtin_trap();
    if (std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) != 0) __builtin_trap();
}

// held_row(): called before each row of windows, to hand the held decoder bands of its own.
template <class NextRow>
void read_all(quandrel::Decoder& dec, quandrel::Decoder& cached, quandrel::Decoder& held, NextRow held_row) {
    static std::vector<float> f(kWindow * kWindow), f2(kWindow * kWindow);
    static std::vector<std::uint8_t> b(kWindow * kWindow * 4), b2(kWindow * kWindow * 4);
    for (std::size_t i = 0; i < dec.ifds().size(); ++i) {
        const auto& l = dec.ifds()[i].layout;
        const std::uint64_t w = std::min(l.image_width, kMaxSide);
        const std::uint64_t h = std::min(l.image_length, kMaxSide);
        for (std::uint64_t y = 0; y < h; y += kWindow) {
            held_row();
            for (std::uint64_t x = 0; x < w; x += kWindow) {
                const std::uint64_t ww = std::min(kWindow, w - x), hh = std::min(kWindow, h - y);
                for (quandrel::Decoder* other : {&cached, &held}) {
                    if (l.assembler->channels() == 1)
                        read_both(dec, *other, i, x, y, ww, hh, f, f2);
                    else
                        read_both(dec, *other, i, x, y, ww, hh, b, b2);
                }
            }
        }
        // A window that runs past the image on both sides.
        for (quandrel::Decoder* other : {&cached, &held})
            read_both(dec, *other, i, w > 3 ? w - 3 : 0, h > 3 ? h - 3 : 0, 7, 7, f, f2);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        quandrel::set_log_hook([](quandrel::LogLevel, std::string_view, std::string_view) {});
        return true;
    }();
    (void)quiet;
    quandrel::Limits limits;
    limits.max_ifds = 64;
    limits.max_chunk_bytes = std::uint64_t{64} << 20;
    try {
        auto dec = quandrel::Decoder::from_bytes(std::vector<std::uint8_t>(data, data + size), limits);
        auto cached = quandrel::Decoder::from_bytes(std::vector<std::uint8_t>(data, data + size), limits);
        auto held = quandrel::Decoder::from_bytes(std::vector<std::uint8_t>(data, data + size), limits);
        if (dec && cached && held) {
            // Small enough that large chunks are refused and others evicted.
            cached->set_chunk_cache(std::make_shared<quandrel::ChunkCache>(std::uint64_t{4} << 20));
            // Held bands fill this one until their row ends; pins beyond it are refused.
            const auto held_cache = std::make_shared<quandrel::ChunkCache>(std::uint64_t{4} << 20);
            read_all(*dec, *cached, *held, [&] {
                held->set_chunk_cache(held_cache, 0, std::make_shared<quandrel::HeldBands>());
                if (held_cache->stats().pinned_bytes != 0) __builtin_trap(); // a row's bands outlived it
            });
        }
    } catch (...) {
        // The decoder reports bad input as values; anything thrown is a bug to be found.
        __builtin_trap();
    }
    return 0;
}
