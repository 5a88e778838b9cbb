#pragma once
// Font definitions: font data by name, and for each family the font names in order
// of preference. The program turns them into the toolkit's fonts.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarnwell/style.h"

namespace tarnwell {

struct FontTweak {
    float scale = 1.0f;          // of the requested size
    float y_offset_factor = 0.0f; // of the size, added to y_offset
    float y_offset = 0.0f;       // points
    bool operator==(const FontTweak&) const = default;
};

struct FontData {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::uint32_t index = 0; // face in a collection
    FontTweak tweak;

    static FontData from_bytes(std::vector<std::uint8_t> bytes) {
        return {std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), 0, {}};
    }
    bool operator==(const FontData& other) const;
};

struct FontDefinitions {
    std::map<std::string, FontData> font_data;
    std::map<FontFamily, std::vector<std::string>> families;
    bool operator==(const FontDefinitions&) const = default;
};

// Limits of the font check, in one place. Fonts come from any file the user picks, so
// the check loads every glyph the atlas can use with FreeType (which also builds the
// atlas) before the atlas sees the font, at a size set as the atlas builder sets it (the
// font's ascender to descender spans the size): each must load and render as an outline
// that stays near its origin, and composite glyphs may nest only so deep and so wide.
inline constexpr std::size_t kMaxFontFileBytes = std::size_t{64} << 20; // "larger than 64 MiB"
inline constexpr int kMaxCompositeDepth = 8;            // "composite glyphs nest deeper than 8 levels"
inline constexpr std::uint32_t kMaxCompositeParts = 256; // "a composite glyph has more than 256 parts"
// In multiples of the font size: "glyph N reaches further than 4 times the font size from
// its origin", "glyph N is larger than 3 times the font size".
inline constexpr int kMaxGlyphReach = 4;
inline constexpr int kMaxGlyphSide = 3;
// The sizes the atlas builds fonts at, in pixels (the program clamps sizes from styles).
inline constexpr int kMinFontPixels = 4;
inline constexpr int kMaxFontPixels = 64;
// The toolkit's FreeType builder renders each glyph into a buffer of this size, 4 bytes a
// pixel; kMaxGlyphSide keeps glyphs well inside it at kMaxFontPixels.
inline constexpr std::uint64_t kAtlasGlyphBufferBytes = 256 * 1024;
static_assert((kMaxGlyphSide * kMaxFontPixels + 4) * (kMaxGlyphSide * kMaxFontPixels + 4) * 4 <= kAtlasGlyphBufferBytes);
// At least one glyph must load: "the font has no glyph the interface can draw"; every
// size must take: "the font cannot be scaled to N pixels".

struct CodePointRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0; // inclusive
};

// Whether `bytes` hold a TrueType or OpenType font whose glyphs for `used` (every code
// point the font maps when empty) the atlas can build; the reason when not.
std::optional<std::string> font_problem(std::span<const std::uint8_t> bytes, std::span<const CodePointRange> used = {},
                                        std::uint32_t face_index = 0);

// The font's name from its file: the file name without its last extension
// ("my.font.otf" gives "my.font"; ".hidden" stays whole); bytes that are not UTF-8
// become U+FFFD.
std::string font_name_from_path(const std::filesystem::path& path);

} // namespace tarnwell
