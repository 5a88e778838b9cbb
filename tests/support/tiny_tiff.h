/*
 * Builds a classic TIFF in memory and writes it in one go. Each TinyIfd becomes one Float32 strip,
 * followed by any tag values too long for an entry, and then its directory; the previous
 * directory's next-offset is patched to point at it. Values are copied in the host's byte order,
 * which the "II" header declares to be little-endian.
 */
#pragma once
// Writes small classic little-endian TIFF files tag by tag, for cases GDAL does
// not write (sample value tags, odd subfile types).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace quorlith::testing {

struct TinyTag {
    std::uint16_t tag;
    std::uint16_t type; // 3 Short, 4 Long, 12 Double
    std::uint32_t count;
    std::vector<std::uint8_t> bytes;
};

inline TinyTag tiff_shorts(std::uint16_t tag, std::vector<std::uint16_t> v) {
    // Two bytes per value, so one or two Shorts fit inside an entry, while three go out of line.
    TinyTag t{tag, 3, static_cast<std::uint32_t>(v.size()), std::vector<std::uint8_t>(v.size() * 2)};
    std::memcpy(t.bytes.data(), v.data(), t.bytes.size());
    return t;
}
inline TinyTag tiff_longs(std::uint16_t tag, std::vector<std::uint32_t> v) {
    // Four bytes per value: one Long fits inside an entry, two go out of line.
    TinyTag t{tag, 4, static_cast<std::uint32_t>(v.size()), std::vector<std::uint8_t>(v.size() * 4)};
    std::memcpy(t.bytes.data(), v.data(), t.bytes.size());
    return t;
}
inline TinyTag tiff_doubles(std::uint16_t tag, std::vector<double> v) {
    // Eight bytes per value, so every Double tag is stored out of line.
    TinyTag t{tag, 12, static_cast<std::uint32_t>(v.size()), std::vector<std::uint8_t>(v.size() * 8)};
    std::memcpy(t.bytes.data(), v.data(), t.bytes.size());
    return t;
}

struct TinyIfd {
    std::uint32_t width, height;
    // The strip byte count comes from pixels.size(), so the caller keeps this at width × height
    // samples.
    std::vector<float> pixels; // one strip of Float32 samples
    std::vector<TinyTag> tags; // besides the image structure tags
};

// Georeferencing for EPSG 25833: corner (left, top), square pixels.
inline std::vector<TinyTag> tiny_georef(double left, double top, double pixel) {
    return {tiff_doubles(33550, {pixel, pixel, 0}), tiff_doubles(33922, {0, 0, 0, left, top, 0}),
            tiff_shorts(34735, {1, 1, 0, 1, 3072, 0, 1, 25833})};
}

inline void write_tiny_tiff(const std::string& path, const std::vector<TinyIfd>& ifds) {
    // The byte-order mark and 42 come first, then four zero bytes that receive the first
    // directory's offset once its position is known.
    std::vector<std::uint8_t> out = {'I', 'I', 42, 0, 0, 0, 0, 0};
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&out[at], &v, 4); };
    // Pads to 8 bytes before each strip, out-of-line value and directory, which keeps Double
    // values aligned and every offset even.
    auto align = [&] {
        while (out.size() % 8) out.push_back(0);
    };
    std::size_t link = 4; // where the offset of the next directory goes
    for (const TinyIfd& ifd : ifds) {
        align();
        const auto strip = static_cast<std::uint32_t>(out.size());
        const auto strip_bytes = static_cast<std::uint32_t>(ifd.pixels.size() * 4);
        out.resize(out.size() + strip_bytes);
        std::memcpy(&out[strip], ifd.pixels.data(), strip_bytes);
        // A single strip holds every row: rows per strip equals height, and the strip offset and
        // byte count point at the pixels just written.
        std::vector<TinyTag> tags = {
            tiff_longs(256, {ifd.width}), tiff_longs(257, {ifd.height}), tiff_shorts(258, {32}), tiff_shorts(259, {1}),
            tiff_shorts(262, {1}),        tiff_longs(273, {strip}),      tiff_shorts(277, {1}), tiff_longs(278, {ifd.height}),
            tiff_longs(279, {strip_bytes}), tiff_shorts(339, {3})};
        tags.insert(tags.end(), ifd.tags.begin(), ifd.tags.end());
        // Entries must be in ascending tag order. A caller tag that shares a number with a
        // built-in one is kept alongside it, not put in its place.
        std::sort(tags.begin(), tags.end(), [](const TinyTag& a, const TinyTag& b) { return a.tag < b.tag; });
        std::vector<std::uint32_t> offsets(tags.size(), 0);
        for (std::size_t i = 0; i < tags.size(); ++i) {
            // Values of four bytes or fewer go inside the entry. Longer ones are written here
            // first, so their offsets are known when the entry is built.
            if (tags[i].bytes.size() <= 4) continue;
            align();
            offsets[i] = static_cast<std::uint32_t>(out.size());
            out.insert(out.end(), tags[i].bytes.begin(), tags[i].bytes.end());
        }
        align();
        // Points the previous link (the header's slot for the first directory) at this directory.
        put32(link, static_cast<std::uint32_t>(out.size()));
        const auto count = static_cast<std::uint16_t>(tags.size());
        // The entry count is written low byte first.
        out.push_back(static_cast<std::uint8_t>(count & 0xFF));
        out.push_back(static_cast<std::uint8_t>(count >> 8));
        for (std::size_t i = 0; i < tags.size(); ++i) {
            std::uint8_t entry[12] = {};
            std::memcpy(entry, &tags[i].tag, 2);
            std::memcpy(entry + 2, &tags[i].type, 2);
            std::memcpy(entry + 4, &tags[i].count, 4);
            // Inline values sit at the start of the four-byte field with zeros after them; one
            // Short, for example, fills bytes 8 and 9.
            if (tags[i].bytes.size() <= 4)
                std::memcpy(entry + 8, tags[i].bytes.data(), tags[i].bytes.size());
            else
                std::memcpy(entry + 8, &offsets[i], 4);
            out.insert(out.end(), entry, entry + 12);
        }
        // The next directory's offset is written here. After the last directory it stays zero,
        // which ends the chain.
        link = out.size();
        out.resize(out.size() + 4, 0);
    }
    // The whole file is written at the end; if the file cannot be opened, nothing is written and
    // no error is reported.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

} // namespace quorlith::testing
