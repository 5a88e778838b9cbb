/*
 * Checks that the embedded window icon bytes equal the PNG under resources and that
 * decode_embedded_icon turns them into a 256 by 256 RGBA image. It also checks that decode_icon
 * refuses empty, garbage, truncated and oversized input.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "embedded/quorlith_window_icon.h"
#include "gui/window_icon.h"

namespace quorlith {
namespace {

std::vector<std::uint8_t> icon_file() {
    std::ifstream in(std::filesystem::path(QUORLITH_SOURCE_DIR) / "resources" / "quorlith_icon.png", std::ios::binary);
    // Reads the whole file in binary mode; a missing file gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WindowIcon, EmbeddedIconIsTheFileAndDecodesTo256SquareRgba) {
    const auto file = icon_file();
    ASSERT_EQ(quorlith_window_icon_size, file.size()); // no padding counted into the size
    EXPECT_TRUE(std::equal(file.begin(), file.end(), quorlith_window_icon));
    const auto icon = decode_embedded_icon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 256);
    EXPECT_EQ(icon->height, 256);
    ASSERT_EQ(icon->rgba.size(), 256u * 256u * 4u);
    EXPECT_EQ(icon->rgba[3], 0);                           // transparent corner
    // Each pixel takes 4 bytes with alpha last, so index 3 is the alpha of pixel (0, 0), and (128
    // * 256 + 128) * 4 + 3 is the alpha of the middle pixel.
    EXPECT_EQ(icon->rgba[(128 * 256 + 128) * 4 + 3], 255); // opaque middle
}

TEST(WindowIcon, BrokenImagesGiveNoIcon) {
    auto file = icon_file();
    // The first half of the file, cut off mid-stream.
    std::vector<std::uint8_t> truncated(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2));
    std::vector<std::uint8_t> huge = file;
    // IHDR width 0x00100000: an icon of a million pixels a side is refused before decoding.
    huge[16] = 0x00, huge[17] = 0x10, huge[18] = 0x00, huge[19] = 0x00;
    const std::vector<std::uint8_t> garbage(100, 0xAB);
    EXPECT_FALSE(decode_icon({}));
    EXPECT_FALSE(decode_icon(garbage));
    EXPECT_FALSE(decode_icon(truncated));
    EXPECT_FALSE(decode_icon(huge));
}

} // namespace
} // namespace quorlith
