#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorlith {

struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba; // width * height * 4 bytes, rows top to bottom
};

// Decodes a PNG into RGBA pixels; nullopt when it does not decode or is implausibly large.
std::optional<IconImage> decode_icon(std::span<const std::uint8_t> png);

// The icon compiled into the program.
std::optional<IconImage> decode_embedded_icon();

} // namespace quorlith
