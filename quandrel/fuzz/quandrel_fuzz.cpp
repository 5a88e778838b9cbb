// libFuzzer entry: open a file from bytes and read every window of every directory, with limits,
// once plainly and once through a small decoded-chunk cache; both must give the same outcome and
// the same pixels.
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

void read_all(quandrel::Decoder& dec, quandrel::Decoder& cached) {
    static std::vector<float> f(kWindow * kWindow), f2(kWindow * kWindow);
    static std::vector<std::uint8_t> b(kWindow * kWindow * 4), b2(kWindow * kWindow * 4);
    for (std::size_t i = 0; i < dec.ifds().size(); ++i) {
        const auto& l = dec.ifds()[i].layout;
        const std::uint64_t w = std::min(l.image_width, kMaxSide);
        const std::uint64_t h = std::min(l.image_length, kMaxSide);
        for (std::uint64_t y = 0; y < h; y += kWindow)
            for (std::uint64_t x = 0; x < w; x += kWindow) {
                const std::uint64_t ww = std::min(kWindow, w - x), hh = std::min(kWindow, h - y);
                if (l.assembler->channels() == 1) read_both(dec, cached, i, x, y, ww, hh, f, f2);
                else read_both(dec, cached, i, x, y, ww, hh, b, b2);
            }
        // A window that runs past the image on both sides.
        read_both(dec, cached, i, w > 3 ? w - 3 : 0, h > 3 ? h - 3 : 0, 7, 7, f, f2);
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
        if (dec && cached) {
            // Small enough that large chunks are refused and others evicted.
            cached->set_chunk_cache(std::make_shared<quandrel::ChunkCache>(std::uint64_t{4} << 20));
            read_all(*dec, *cached);
        }
    } catch (...) {
        // The decoder reports bad input as values; anything thrown is a bug to be found.
        __builtin_trap();
    }
    return 0;
}
