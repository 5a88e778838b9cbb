// libFuzzer entry: open a file from bytes and read every window of every directory, with limits.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <vector>

#include "quandrel/decoder.h"
#include "quandrel/log.h"

namespace {
constexpr std::uint64_t kWindow = 512;
constexpr std::uint64_t kMaxSide = 4096; // windows past this are not visited

void read_all(quandrel::Decoder& dec) {
    static std::vector<float> f(kWindow * kWindow);
    static std::vector<std::uint8_t> b(kWindow * kWindow * 4);
    for (std::size_t i = 0; i < dec.ifds().size(); ++i) {
        const auto& l = dec.ifds()[i].layout;
        const std::uint64_t w = std::min(l.image_width, kMaxSide);
        const std::uint64_t h = std::min(l.image_length, kMaxSide);
        for (std::uint64_t y = 0; y < h; y += kWindow)
            for (std::uint64_t x = 0; x < w; x += kWindow) {
                const std::uint64_t ww = std::min(kWindow, w - x), hh = std::min(kWindow, h - y);
                if (l.assembler->channels() == 1) (void)dec.read_raster_window_f32(i, x, y, ww, hh, f);
                else (void)dec.read_raster_window(i, x, y, ww, hh, b);
            }
        // A window that runs past the image on both sides.
        (void)dec.read_raster_window_f32(i, w > 3 ? w - 3 : 0, h > 3 ? h - 3 : 0, 7, 7, f);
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
        if (dec) read_all(*dec);
    } catch (...) {
        // The decoder reports bad input as values; anything thrown is a bug to be found.
        __builtin_trap();
    }
    return 0;
}
