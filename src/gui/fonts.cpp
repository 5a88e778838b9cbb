#include "gui/fonts.h"

#include "embedded/quorlith_font_dejavu_sans.h"
#include "embedded/quorlith_font_material_symbols.h"
#include "util/fatal.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace quorlith::gui {
namespace {

// Latin-1 and Latin Extended-A for names, Greek (σ), general punctuation (…,
// zero-width space), arrows (→), geometric shapes (◉ ○ ▴ ▾ ◢ ▶ ● □), and the
// single symbols ⊙ ⚠ ✎ ⬡ plus the replacement character.
constexpr ImWchar kTextRanges[] = {
    0x0020, 0x00FF, 0x0100, 0x017F, 0x0370, 0x03FF, 0x2000, 0x206F, 0x2190, 0x21FF,
    0x2299, 0x2299, 0x25A0, 0x25FF, 0x26A0, 0x26A0, 0x270E, 0x270E, 0x2B21, 0x2B21,
    0xFFFD, 0xFFFD, 0,
};

constexpr ImWchar kIconRanges[] = {
    0xE02E, 0xE02E, 0xE161, 0xE161, 0xE2C8, 0xE2C8, 0xE8E9, 0xE8E9,
    0xE9B0, 0xE9B0, 0xEB13, 0xEB13, 0xF847, 0xF847, 0,
};

// Fonts are found again by the name of their first configuration.
constexpr const char* kNames[] = {"quorlith.Small", "quorlith.Body", "quorlith.Monospace", "quorlith.Button",
                                  "quorlith.Heading"};
constexpr const char* kIconsName = "quorlith.Icons";
constexpr const char* kWordMarkName = "quorlith.WordMark";
constexpr ImWchar kAsciiRange[] = {0x0020, 0x007E, 0};

void set_name(ImFontConfig& cfg, const char* name) {
    std::snprintf(cfg.Name, sizeof cfg.Name, "%s", name);
}

ImFontConfig embedded_config(float size, const ImWchar* ranges, bool merge) {
    ImFontConfig cfg;
    cfg.SizePixels = size;
    cfg.GlyphRanges = ranges;
    cfg.MergeMode = merge;
    // The bytes live in the program image; the atlas must never free them (1.86
    // then takes a copy of its own, which it frees).
    cfg.FontDataOwnedByAtlas = false;
    return cfg;
}

void* embedded(const unsigned char* bytes) {
    // stb_truetype only reads the data; the atlas API merely lacks const.
    return const_cast<unsigned char*>(bytes);
}

ImFont* add_style_font(ImFontAtlas& atlas, const char* name, float size) {
    // The toolkit's own font first: merged fonts only add glyphs it lacks.
    ImFontConfig base;
    base.SizePixels = size;
    set_name(base, name);
    ImFont* f = atlas.AddFontDefault(&base);

    ImFontConfig text = embedded_config(size, kTextRanges, true);
    set_name(text, "DejaVu");
    atlas.AddFontFromMemoryTTF(embedded(quorlith_font_dejavu_sans), static_cast<int>(quorlith_font_dejavu_sans_size),
                               size, &text, kTextRanges);

    ImFontConfig icon = embedded_config(size, kIconRanges, true);
    set_name(icon, "GoogleMaterialSymbolsVariableFill1");
    atlas.AddFontFromMemoryTTF(embedded(quorlith_font_material_symbols),
                               static_cast<int>(quorlith_font_material_symbols_size), size, &icon, kIconRanges);
    return f;
}

ImFont* find_font(const char* name) {
    if (ImGui::GetCurrentContext() == nullptr) return nullptr;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const std::string_view wanted(name);
    for (ImFont* f : atlas->Fonts) {
        if (f->ConfigData != nullptr && wanted == f->ConfigData->Name) return f;
    }
    return nullptr;
}

} // namespace

std::span<const ImWchar> text_glyph_ranges() {
    return kTextRanges;
}

std::span<const ImWchar> icon_glyph_ranges() {
    return kIconRanges;
}

ImFont* FontSet::get(TextStyle style) const {
    switch (style) {
    case TextStyle::Small: return small;
    case TextStyle::Body: return body;
    case TextStyle::Monospace: return monospace;
    case TextStyle::Button: return button;
    case TextStyle::Heading: return heading;
    }
    return body;
}

FontSet add_fonts(ImFontAtlas& atlas, const TextStyleSizes& sizes) {
    FontSet set;
    set.body = add_style_font(atlas, kNames[1], sizes.body);
    set.small = add_style_font(atlas, kNames[0], sizes.small);
    set.monospace = add_style_font(atlas, kNames[2], sizes.monospace);
    set.button = add_style_font(atlas, kNames[3], sizes.button);
    set.heading = add_style_font(atlas, kNames[4], sizes.heading);

    ImFontConfig icon = embedded_config(kLargeIconSize, kIconRanges, false);
    set_name(icon, kIconsName);
    set.icons = atlas.AddFontFromMemoryTTF(embedded(quorlith_font_material_symbols),
                                           static_cast<int>(quorlith_font_material_symbols_size), kLargeIconSize,
                                           &icon, kIconRanges);
    ImFontConfig mark = embedded_config(kWordMarkSize, kAsciiRange, false);
    set_name(mark, kWordMarkName);
    set.word_mark = atlas.AddFontFromMemoryTTF(embedded(quorlith_font_dejavu_sans),
                                               static_cast<int>(quorlith_font_dejavu_sans_size), kWordMarkSize, &mark,
                                               kAsciiRange);
    if (!set.body || !set.small || !set.monospace || !set.button || !set.heading || !set.icons || !set.word_mark) {
        fatal("Embedded fonts could not be added to the font atlas");
    }
    return set;
}

FontSet install_fonts(const TextStyleSizes& sizes) {
    ImGuiIO& io = ImGui::GetIO();
    FontSet set = add_fonts(*io.Fonts, sizes);
    io.FontDefault = set.body;
    if (!io.Fonts->Build()) fatal("The font atlas could not be built");
    return set;
}

ImFont* font(TextStyle style) {
    return find_font(kNames[static_cast<int>(style)]);
}

ImFont* large_icon_font() {
    return find_font(kIconsName);
}

ImFont* word_mark_font() {
    return find_font(kWordMarkName);
}

} // namespace quorlith::gui
