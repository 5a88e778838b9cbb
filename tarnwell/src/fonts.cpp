#include "tarnwell/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <climits>

// The rasteriser the toolkit builds its atlas with, private to this file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <imstb_truetype.h>
#pragma GCC diagnostic pop

namespace tarnwell {

bool FontData::operator==(const FontData& other) const {
    if (index != other.index || !(tweak == other.tweak)) return false;
    if (bytes == other.bytes) return true;
    return bytes && other.bytes && *bytes == *other.bytes;
}

std::optional<std::string> font_problem(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 12 || bytes.size() > static_cast<std::size_t>(INT_MAX)) return "not a font file";
    // FreeType checks the table directory against the file's size; the toolkit's
    // rasteriser trusts it, so it only sees files that FreeType has accepted.
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return "the font library could not start";
    FT_Face face = nullptr;
    const FT_Error error =
        FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face);
    std::optional<std::string> problem;
    if (error != 0) problem = "not a readable TrueType or OpenType font";
    else if (!FT_IS_SFNT(face)) problem = "not a TrueType or OpenType font";
    else if (face->num_glyphs <= 0) problem = "the font has no glyphs";
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(library);
    if (problem) return problem;

    const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), 0);
    stbtt_fontinfo info;
    if (offset < 0 || !stbtt_InitFont(&info, bytes.data(), offset)) return "the font lacks tables the interface needs";
    return std::nullopt;
}

namespace {

// Replaces every byte sequence that is not UTF-8 with U+FFFD.
std::string valid_utf8(std::string_view in) {
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        const auto c = static_cast<unsigned char>(in[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= in.size();
        for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) >> 6) == 2;
        if (ok && len > 1) {
            std::uint32_t cp = c & (0xFF >> (len + 1));
            for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
            const std::uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
            ok = cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (ok) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

} // namespace

std::string font_name_from_path(const std::filesystem::path& path) {
    const std::string file = path.filename().string();
    const std::size_t dot = file.rfind('.');
    return valid_utf8(dot == std::string::npos || dot == 0 ? file : file.substr(0, dot));
}

} // namespace tarnwell
