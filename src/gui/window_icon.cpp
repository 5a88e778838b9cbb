/*
 * Turns PNG bytes into an RGBA IconImage with stb_image. It rejects empty input, input longer than
 * stb's int length, data that does not decode and any side over 1024 points; decode_embedded_icon
 * passes in the icon bytes built into the program.
 */
#include "gui/window_icon.h"

#include <climits>
#include <memory>

#include <stb_image.h>

#include "embedded/quorlith_window_icon.h"

namespace quorlith {

std::optional<IconImage> decode_icon(std::span<const std::uint8_t> png) {
    constexpr int kMaxSide = 1024; // an icon, not a picture
    if (png.empty() || png.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    int w = 0, h = 0, channels = 0;
    // This reads only the header, so the size is checked before any pixel buffer is allocated.
    if (!stbi_info_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels)) return std::nullopt;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return std::nullopt;
    // Asking for 4 channels makes stb return RGBA whatever the file holds, so the copy below is
    // width*height*4 bytes; the deleter frees stb's buffer on every return path.
    std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
        stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 4), &stbi_image_free);
    if (!pixels) return std::nullopt;
    IconImage icon;
    icon.width = w;
    icon.height = h;
    icon.rgba.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    return icon;
}

std::optional<IconImage> decode_embedded_icon() {
    return decode_icon({quorlith_window_icon, quorlith_window_icon_size});
}

} // namespace quorlith
