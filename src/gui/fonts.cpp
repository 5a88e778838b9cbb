#include "gui/fonts.h"

#include <imgui_freetype.h>

#include "embedded/quorlith_font_dejavu_sans.h"
#include "embedded/quorlith_font_dejavu_sans_mono.h"
#include "embedded/quorlith_font_material_symbols.h"
#include "util/fatal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>
#include <cstring>
#include <string_view>

namespace quorlith::gui {
namespace {

// The letters of names in most of the world's alphabets, as far as the text fonts hold them:
// Latin (with its extended blocks and IPA), Greek, Cyrillic, Armenian and Hebrew all lie below
// U+0600, with the combining marks of names written decomposed; then Georgian, Latin Extended
// Additional (Vietnamese) and Greek Extended. Then general punctuation (…, zero-width space),
// arrows (→), geometric shapes (◉ ○ ▴ ▾ ◢ ▶ ● □), and the single symbols ⊙ ⚠ ✎ ⬡ plus the
// replacement character. Other letters come in as text in use needs them (ExtraLetters).
constexpr ImWchar kTextRanges[] = {
    0x0020, 0x05FF, 0x10A0, 0x10FF, 0x1E00, 0x1FFF, 0x2000, 0x206F, 0x2190, 0x21FF,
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

std::shared_ptr<const std::vector<std::uint8_t>> copy_of(const unsigned char* bytes, std::size_t size) {
    return std::make_shared<const std::vector<std::uint8_t>>(bytes, bytes + size);
}

void* atlas_bytes(const tarnwell::FontData& data) {
    // stb_truetype only reads the data; the atlas API merely lacks const.
    return const_cast<std::uint8_t*>(data.bytes->data());
}

static_assert(kLargeIconSize <= kMaxAtlasFontSize && kWordMarkSize <= kMaxAtlasFontSize);

// Sizes come from style files; the atlas holds every glyph at its size.
float atlas_size(float size) {
    if (!std::isfinite(size)) return TextStyleSizes{}.body;
    return std::clamp(size, kMinAtlasFontSize, kMaxAtlasFontSize);
}

// The embedded text fonts take letters beyond the fixed ranges; a font the user picked was
// checked for the fixed ranges only.
bool embedded_text_font(const tarnwell::FontData& data) {
    const auto& embedded = start_font_definitions().font_data;
    for (const char* name : {"DejaVuSans", "DejaVuSansMono"})
        if (data == embedded.at(name)) return true;
    return false;
}

// One atlas font from the family's fonts, first choice first, then the system fonts of
// `extra`; later ones only add glyphs the earlier ones lack.
ImFont* add_style_font(ImFontAtlas& atlas, const char* name, const tarnwell::FontDefinitions& fonts,
                       const tarnwell::FontId& id, const ExtraLetters* extra) {
    auto family = fonts.families.find(id.family);
    if (family == fonts.families.end()) family = fonts.families.find(tarnwell::FontFamily::proportional());
    ImFont* f = nullptr;
    if (family != fonts.families.end()) {
        for (const std::string& font_name : family->second) {
            const auto data = fonts.font_data.find(font_name);
            if (data == fonts.font_data.end() || !data->second.bytes || data->second.bytes->empty()) continue;
            const ImWchar* ranges = font_name == kIconFontName                         ? kIconRanges
                                    : extra != nullptr && embedded_text_font(data->second) ? extra->text_ranges.data()
                                                                                       : kTextRanges;
            const float size = atlas_size(id.size * data->second.tweak.scale);
            ImFontConfig cfg = embedded_config(size, ranges, f != nullptr);
            cfg.FontNo = static_cast<int>(data->second.index);
            cfg.GlyphOffset.y = data->second.tweak.y_offset + data->second.tweak.y_offset_factor * id.size;
            set_name(cfg, f == nullptr ? name : font_name.c_str());
            // Merged glyphs are laid out at the family's size, whatever the font's own scale.
            ImFont* added = atlas.AddFontFromMemoryTTF(atlas_bytes(data->second),
                                                       static_cast<int>(data->second.bytes->size()), size, &cfg,
                                                       ranges);
            if (f == nullptr) f = added;
        }
    }
    if (f == nullptr) {
        ImFontConfig base;
        base.SizePixels = atlas_size(id.size);
        set_name(base, name);
        f = atlas.AddFontDefault(&base);
    }
    if (extra == nullptr) return f;
    for (const ExtraLetters::SystemFont& system : extra->system_fonts) {
        const float size = atlas_size(id.size);
        ImFontConfig cfg = embedded_config(size, system.ranges.data(), true);
        cfg.FontNo = static_cast<int>(system.data.index);
        set_name(cfg, system.name.c_str());
        atlas.AddFontFromMemoryTTF(atlas_bytes(system.data), static_cast<int>(system.data.bytes->size()), size, &cfg,
                                   system.ranges.data());
    }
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

std::vector<tarnwell::CodePointRange> atlas_code_points() {
    std::vector<tarnwell::CodePointRange> out;
    for (const auto ranges : {text_glyph_ranges(), icon_glyph_ranges()})
        for (std::size_t i = 0; i + 1 < ranges.size() && ranges[i] != 0; i += 2) out.push_back({ranges[i], ranges[i + 1]});
    return out;
}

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

const tarnwell::FontDefinitions& start_font_definitions() {
    static const tarnwell::FontDefinitions defs = [] {
        tarnwell::FontDefinitions d;
        d.font_data["DejaVuSans"] = {copy_of(quorlith_font_dejavu_sans, quorlith_font_dejavu_sans_size), 0, {}};
        d.font_data["DejaVuSansMono"] = {
            copy_of(quorlith_font_dejavu_sans_mono, quorlith_font_dejavu_sans_mono_size), 0, {}};
        d.font_data[kIconFontName] = {
            copy_of(quorlith_font_material_symbols, quorlith_font_material_symbols_size), 0, {}};
        d.families[tarnwell::FontFamily::proportional()] = {"DejaVuSans", kIconFontName};
        // DejaVu Sans Mono lacks some of the symbols the interface draws.
        d.families[tarnwell::FontFamily::monospace()] = {"DejaVuSansMono", "DejaVuSans", kIconFontName};
        return d;
    }();
    return defs;
}

TextStyleFonts text_style_fonts(const TextStyleSizes& sizes) {
    using tarnwell::FontFamily;
    using K = tarnwell::TextStyle::Kind;
    return {
        {tarnwell::TextStyle::standard(K::Small), {sizes.small, FontFamily::proportional()}},
        {tarnwell::TextStyle::standard(K::Body), {sizes.body, FontFamily::proportional()}},
        {tarnwell::TextStyle::standard(K::Monospace), {sizes.monospace, FontFamily::monospace()}},
        {tarnwell::TextStyle::standard(K::Button), {sizes.button, FontFamily::proportional()}},
        {tarnwell::TextStyle::standard(K::Heading), {sizes.heading, FontFamily::proportional()}},
    };
}

FontSet add_fonts(ImFontAtlas& atlas, const TextStyleSizes& sizes) {
    return add_fonts(atlas, start_font_definitions(), text_style_fonts(sizes));
}

FontSet add_fonts(ImFontAtlas& atlas, const tarnwell::FontDefinitions& fonts, const TextStyleFonts& styles,
                  const ExtraLetters* extra) {
    // FreeType, not the toolkit's own TrueType rasteriser, reads the fonts: extra fonts
    // come from any file the user picks. Unhinted, the glyphs look as they did before.
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_NoHinting;
    const TextStyleFonts fallback = text_style_fonts({});
    const auto id = [&](int i) {
        const auto style = tarnwell::TextStyle::standard(static_cast<tarnwell::TextStyle::Kind>(i));
        const auto it = styles.find(style);
        return it != styles.end() ? it->second : fallback.at(style);
    };
    FontSet set;
    set.body = add_style_font(atlas, kNames[1], fonts, id(1), extra);
    set.small = add_style_font(atlas, kNames[0], fonts, id(0), extra);
    set.monospace = add_style_font(atlas, kNames[2], fonts, id(2), extra);
    set.button = add_style_font(atlas, kNames[3], fonts, id(3), extra);
    set.heading = add_style_font(atlas, kNames[4], fonts, id(4), extra);
    // Each named family (fonts the user added) as a font of its own at the body size, under
    // its name: the style editor's font list offers it, so it can be seen and chosen.
    for (const auto& [family, members] : fonts.families) {
        if (family.kind != tarnwell::FontFamily::Kind::Name || members.empty()) continue;
        add_style_font(atlas, family.name.c_str(), fonts, tarnwell::FontId{id(1).size, family}, extra);
    }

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
