#pragma once
// Fonts of the interface: one atlas font per text style, made from the fonts of the
// style's family in order of preference (DejaVu Sans for proportional text, DejaVu
// Sans Mono for monospace), with the icon font merged into every family.

#include <imgui.h>

#include <array>
#include <map>
#include <string>
#include <span>
#include <vector>

#include "tarnwell/fonts.h"

namespace quorlith::gui {

enum class TextStyle { Small, Body, Monospace, Button, Heading };

// Sizes in points; the defaults are those of the built-in style.
struct TextStyleSizes {
    float small = 10.0f;
    float body = 13.0f;
    float monospace = 12.0f;
    float button = 12.5f;
    float heading = 18.0f;
};

// Icon glyphs of the embedded icon font, as UTF-8.
namespace icons {
inline constexpr const char* library_add = "\xee\x80\xae";       // U+E02E
inline constexpr const char* folder_open = "\xee\x8b\x88";       // U+E2C8
inline constexpr const char* save = "\xee\x85\xa1";              // U+E161
inline constexpr const char* layout_vertical = "\xee\xa3\xa9";   // U+E8E9
inline constexpr const char* layout_grid = "\xee\xa6\xb0";       // U+E9B0
inline constexpr const char* layout_free = "\xee\xac\x93";       // U+EB13
inline constexpr const char* layout_horizontal = "\xef\xa1\x87"; // U+F847
} // namespace icons

inline constexpr std::array<ImWchar, 7> kIconCodePoints = {0xE02E, 0xE2C8, 0xE161, 0xE8E9, 0xE9B0, 0xEB13, 0xF847};

// Font sizes the atlas takes, in pixels; sizes outside are clamped.
inline constexpr float kMinAtlasFontSize = static_cast<float>(tarnwell::kMinFontPixels);
inline constexpr float kMaxAtlasFontSize = static_cast<float>(tarnwell::kMaxFontPixels);

// Every code point the atlas asks a font for (text and icon ranges).
std::vector<tarnwell::CodePointRange> atlas_code_points();

// Zero-terminated range lists as the atlas wants them.
std::span<const ImWchar> text_glyph_ranges();
std::span<const ImWchar> icon_glyph_ranges();

struct FontSet {
    ImFont* small = nullptr;
    ImFont* body = nullptr;
    ImFont* monospace = nullptr;
    ImFont* button = nullptr;
    ImFont* heading = nullptr;
    // Only the icons, rasterised large so that big icon buttons stay sharp.
    ImFont* icons = nullptr;
    // DejaVu Sans, large, for the word mark of the top bar.
    ImFont* word_mark = nullptr;

    ImFont* get(TextStyle style) const;
};

// Letters beyond the fixed text ranges that text in use needs, and the fonts that give them:
// the embedded text fonts where they hold them, else system fonts, each asked only for its
// letters (the font check passed them). The atlas reads these while it builds: they must
// outlive it.
struct ExtraLetters {
    // Zero-terminated ranges for the embedded text fonts: the fixed text ranges and the extra
    // letters they hold.
    std::vector<ImWchar> text_ranges;
    struct SystemFont {
        std::string name;
        tarnwell::FontData data;
        std::vector<ImWchar> ranges; // zero-terminated
    };
    // Behind every family's own fonts, in this order.
    std::vector<SystemFont> system_fonts;
};

inline constexpr float kLargeIconSize = 48.0f;
inline constexpr float kWordMarkSize = 30.0f;

// The name of the icon font in font definitions.
inline constexpr const char* kIconFontName = "GoogleMaterialSymbolsVariableFill1";

// The toolkit's fonts: DejaVu Sans for "Proportional" and DejaVu Sans Mono for
// "Monospace", each family followed by DejaVu Sans and the icon font.
const tarnwell::FontDefinitions& start_font_definitions();

using TextStyleFonts = std::map<tarnwell::TextStyle, tarnwell::FontId>;
TextStyleFonts text_style_fonts(const TextStyleSizes& sizes);

// Adds one font per standard text style (Body first, so it is the default font), one per
// named family at the body size, the large icons and the word mark to the atlas without
// building it. A text style
// missing from `styles` takes its size from TextStyleSizes; a family missing from
// `fonts` falls back to "Proportional". Fonts of `fonts` other than the embedded ones are asked
// only for the fixed ranges, which the font check covers.
FontSet add_fonts(ImFontAtlas& atlas, const tarnwell::FontDefinitions& fonts, const TextStyleFonts& styles,
                  const ExtraLetters* extra = nullptr);
FontSet add_fonts(ImFontAtlas& atlas, const TextStyleSizes& sizes = {});

// add_fonts on the current context's atlas, then builds the atlas. The renderer
// backend uploads the texture on its next frame.
FontSet install_fonts(const TextStyleSizes& sizes = {});

// The font of a text style in the current context's atlas, or null when
// add_fonts has not run on it.
ImFont* font(TextStyle style);
ImFont* large_icon_font();
ImFont* word_mark_font();

} // namespace quorlith::gui
