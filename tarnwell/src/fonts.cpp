#include "tarnwell/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <climits>
#include <cstdlib>
#include <unordered_map>

namespace tarnwell {

bool FontData::operator==(const FontData& other) const {
    if (index != other.index || !(tweak == other.tweak)) return false;
    if (bytes == other.bytes) return true;
    return bytes && other.bytes && *bytes == *other.bytes;
}

namespace {

struct Library {
    FT_Library handle = nullptr;
    Library() {
        if (FT_Init_FreeType(&handle) != 0) handle = nullptr;
    }
    ~Library() {
        if (handle) FT_Done_FreeType(handle);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

struct Face {
    FT_Face handle = nullptr;
    ~Face() {
        if (handle) FT_Done_Face(handle);
    }
};

// Walks the component tree of composite glyphs (TrueType): depth and the number of
// components reached, memoised per glyph so that shared components cost once.
class CompositeWalk {
public:
    explicit CompositeWalk(FT_Face face) : face_(face) {}

    struct Tree {
        int height = 0;        // 0 for a simple glyph
        std::uint32_t leaves = 1; // simple glyphs reached, with repeats
    };

    // The glyph's tree, or the problem; nothing when FreeType cannot load the glyph (the
    // atlas leaves such glyphs out).
    std::optional<Tree> tree(FT_UInt glyph, std::optional<std::string>& problem, int depth = 0) {
        if (depth > kMaxCompositeDepth) {
            problem = "composite glyphs nest deeper than " + std::to_string(kMaxCompositeDepth) + " levels";
            return std::nullopt;
        }
        if (const auto known = memo_.find(glyph); known != memo_.end()) {
            if (!known->second.done) {
                problem = "a composite glyph contains itself";
                return std::nullopt;
            }
            if (!known->second.loadable) return std::nullopt;
            if (depth + known->second.tree.height > kMaxCompositeDepth) {
                problem = "composite glyphs nest deeper than " + std::to_string(kMaxCompositeDepth) + " levels";
                return std::nullopt;
            }
            return known->second.tree;
        }
        memo_[glyph] = Entry{};
        const FT_Int32 flags = FT_LOAD_NO_RECURSE | FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING;
        Entry entry;
        entry.done = true;
        if (FT_Load_Glyph(face_, glyph, flags) != 0) {
            entry.loadable = false;
            memo_[glyph] = entry;
            return std::nullopt;
        }
        if (face_->glyph->format == FT_GLYPH_FORMAT_COMPOSITE) {
            const FT_UInt count = face_->glyph->num_subglyphs;
            std::vector<FT_UInt> parts;
            for (FT_UInt i = 0; i < count; ++i) {
                FT_Int index = 0;
                FT_UInt sub_flags = 0;
                FT_Int arg1 = 0, arg2 = 0;
                FT_Matrix transform{};
                if (FT_Get_SubGlyph_Info(face_->glyph, i, &index, &sub_flags, &arg1, &arg2, &transform) != 0 ||
                    index < 0) {
                    entry.loadable = false;
                    break;
                }
                parts.push_back(static_cast<FT_UInt>(index));
            }
            Tree tree{0, 0};
            for (const FT_UInt part : parts) {
                if (!entry.loadable) break;
                const auto sub = this->tree(part, problem, depth + 1);
                if (problem) return std::nullopt;
                if (!sub) {
                    entry.loadable = false;
                    break;
                }
                tree.height = std::max(tree.height, sub->height + 1);
                tree.leaves += sub->leaves;
                if (tree.leaves > kMaxCompositeParts) {
                    problem = "a composite glyph has more than " + std::to_string(kMaxCompositeParts) + " parts";
                    return std::nullopt;
                }
            }
            entry.tree = tree;
        }
        memo_[glyph] = entry;
        if (!entry.loadable) return std::nullopt;
        return entry.tree;
    }

private:
    struct Entry {
        bool done = false; // false while the glyph's own parts are walked
        bool loadable = true;
        Tree tree;
    };
    FT_Face face_;
    std::unordered_map<FT_UInt, Entry> memo_;
};

struct OutlineBounds {
    FT_Pos reach = 0; // 26.6 pixels
    bool out_of_reach = false;
    bool far(const FT_Vector* v) const { return v->x < -reach || v->x > reach || v->y < -reach || v->y > reach; }
    static int move(const FT_Vector* to, void* user) {
        auto* b = static_cast<OutlineBounds*>(user);
        b->out_of_reach |= b->far(to);
        return 0;
    }
    static int conic(const FT_Vector* c, const FT_Vector* to, void* user) {
        auto* b = static_cast<OutlineBounds*>(user);
        b->out_of_reach |= b->far(c) || b->far(to);
        return 0;
    }
    static int cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
        auto* b = static_cast<OutlineBounds*>(user);
        b->out_of_reach |= b->far(c1) || b->far(c2) || b->far(to);
        return 0;
    }
};

// The glyph as the atlas builder loads and renders it (no hinting, outlines only). Sets
// `loaded` when the builder would take the glyph (it leaves out glyphs that do not load).
std::optional<std::string> glyph_problem(FT_Face face, FT_UInt glyph, int pixels, bool& loaded) {
    loaded = false;
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) return std::nullopt;
    loaded = true;
    const FT_GlyphSlot slot = face->glyph;
    const std::string which = "glyph " + std::to_string(glyph);
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return which + " is not an outline";
    if (FT_Outline_Check(&slot->outline) != 0) return which + " has a malformed outline";
    OutlineBounds bounds;
    bounds.reach = static_cast<FT_Pos>(kMaxGlyphReach) * pixels * 64;
    FT_Outline_Funcs funcs{};
    funcs.move_to = OutlineBounds::move;
    funcs.line_to = OutlineBounds::move;
    funcs.conic_to = OutlineBounds::conic;
    funcs.cubic_to = OutlineBounds::cubic;
    if (FT_Outline_Decompose(&slot->outline, &funcs, &bounds) != 0) return which + " has a malformed outline";
    const auto far_advance = [&](FT_Pos p) { return p < -bounds.reach || p > bounds.reach; };
    if (bounds.out_of_reach || far_advance(slot->advance.x) || far_advance(slot->advance.y) ||
        far_advance(slot->metrics.horiBearingX) || far_advance(slot->metrics.horiBearingY))
        return which + " reaches further than " + std::to_string(kMaxGlyphReach) + " times the font size from its origin";
    // The atlas builder keeps each rendered glyph in a buffer of fixed size.
    FT_BBox box{};
    FT_Outline_Get_CBox(&slot->outline, &box);
    const FT_Pos side = static_cast<FT_Pos>(kMaxGlyphSide) * pixels * 64;
    if (box.xMax - box.xMin > side || box.yMax - box.yMin > side)
        return which + " is larger than " + std::to_string(kMaxGlyphSide) + " times the font size";
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return which + " cannot be rendered";
    if (std::uint64_t{slot->bitmap.width} * slot->bitmap.rows * 4 > kAtlasGlyphBufferBytes)
        return which + " is larger than 3 times the font size";
    if (slot->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && slot->bitmap.width > 0)
        return which + " renders in an unexpected pixel mode";
    return std::nullopt;
}

// The size as the toolkit's FreeType builder asks for it: ascender to descender span
// `pixels`, whatever the em.
bool set_atlas_size(FT_Face face, int pixels) {
    FT_Size_RequestRec request{};
    request.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
    request.height = static_cast<FT_Long>(pixels) * 64;
    return FT_Request_Size(face, &request) == 0;
}

} // namespace

std::optional<std::string> font_problem(std::span<const std::uint8_t> bytes, std::span<const CodePointRange> used,
                                        std::uint32_t face_index) {
    if (bytes.size() < 12 || bytes.size() > kMaxFontFileBytes) return "not a font file";
    Library library;
    if (!library.handle) return "the font library could not start";
    Face face;
    if (FT_New_Memory_Face(library.handle, bytes.data(), static_cast<FT_Long>(bytes.size()),
                           static_cast<FT_Long>(face_index), &face.handle) != 0)
        return "not a readable TrueType or OpenType font";
    const FT_Face f = face.handle;
    if (!FT_IS_SFNT(f) || !FT_IS_SCALABLE(f)) return "not a TrueType or OpenType font";
    if (f->num_glyphs <= 0) return "the font has no glyphs";
    if (f->units_per_EM < 16) return "the font's units per em are out of range";
    if (FT_Select_Charmap(f, FT_ENCODING_UNICODE) != 0) return "the font has no Unicode character map";
    // The builder goes on with an unscaled face where a size cannot be set: every size
    // must take.
    for (int pixels = kMinFontPixels; pixels <= kMaxFontPixels; ++pixels)
        if (!set_atlas_size(f, pixels)) return "the font cannot be scaled to " + std::to_string(pixels) + " pixels";

    // Every glyph the atlas can ask for: those of the given code points, or of every code
    // point the font maps. Each glyph is checked once.
    std::vector<bool> seen(static_cast<std::size_t>(f->num_glyphs), false);
    std::vector<FT_UInt> glyphs;
    const auto take = [&](FT_UInt g) {
        if (g != 0 && g < seen.size() && !seen[g]) {
            seen[g] = true;
            glyphs.push_back(g);
        }
    };
    if (used.empty()) {
        FT_UInt g = 0;
        for (FT_ULong c = FT_Get_First_Char(f, &g); g != 0; c = FT_Get_Next_Char(f, c, &g)) take(g);
    } else {
        for (const CodePointRange& r : used)
            for (std::uint32_t c = r.first; c <= r.last && c <= 0x10FFFF; ++c) take(FT_Get_Char_Index(f, c));
    }
    CompositeWalk walk(f);
    std::vector<FT_UInt> loadable;
    for (const FT_UInt g : glyphs) {
        std::optional<std::string> problem;
        const auto tree = walk.tree(g, problem);
        if (problem) return "glyph " + std::to_string(g) + ": " + *problem;
        if (tree) loadable.push_back(g); // the atlas leaves out glyphs that do not load
    }
    // Unhinted glyphs only grow with the size, so the largest size bounds them all; a
    // "tricky" font is hinted whatever the builder asks, and is checked at every size.
    std::size_t drawable = 0;
    for (int pixels = FT_IS_TRICKY(f) ? kMinFontPixels : kMaxFontPixels; pixels <= kMaxFontPixels; ++pixels) {
        if (!set_atlas_size(f, pixels)) return "the font cannot be scaled to " + std::to_string(pixels) + " pixels";
        drawable = 0;
        for (const FT_UInt g : loadable) {
            bool loaded = false;
            if (auto glyph = glyph_problem(f, g, pixels, loaded)) return glyph;
            if (loaded) ++drawable;
        }
    }
    // The toolkit cannot finish a font that gives it no glyph at all.
    if (drawable == 0) return "the font has no glyph the interface can draw";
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
