/*
 * Finds fonts for letters outside the atlas's fixed ranges and keeps the range lists the atlas is
 * built from. A letter is first looked up in the embedded DejaVu Sans character map, which
 * FreeType reads once. Otherwise the system font files named for it are read, cached per face and
 * checked in one batch per face. Each successful add replaces letters_ with a fresh ExtraLetters.
 */
#include "gui/extra_letters.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "util/log.h"
#include "util/regular_file.h"

namespace quorlith::gui {
namespace {

constexpr const char* kTarget = "quorlith::gui::extra_letters";

// The letters of the embedded DejaVu Sans, from its character map.
const std::vector<bool>& embedded_letters() {
    // Built on first use and kept for the program's life; if FreeType or the face fails to load,
    // every entry stays false and all letters go to the system fonts.
    static const std::vector<bool> held = [] {
        std::vector<bool> out(IM_UNICODE_CODEPOINT_MAX + 1, false);
        const tarnwell::FontData& data = start_font_definitions().font_data.at("DejaVuSans");
        FT_Library library = nullptr;
        if (FT_Init_FreeType(&library) != 0) return out;
        FT_Face face = nullptr;
        if (FT_New_Memory_Face(library, data.bytes->data(), static_cast<FT_Long>(data.bytes->size()), 0, &face) == 0) {
            if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
                FT_UInt glyph = 0;
                // FreeType reports glyph index 0 once the map has no further code, which ends the
                // walk; codes past the vector's size are skipped.
                for (FT_ULong c = FT_Get_First_Char(face, &glyph); glyph != 0; c = FT_Get_Next_Char(face, c, &glyph))
                    if (c < out.size()) out[c] = true;
            }
            FT_Done_Face(face);
        }
        FT_Done_FreeType(library);
        return out;
    }();
    return held;
}

// Zero-terminated ranges of runs of letters.
void append_ranges(std::vector<ImWchar>& out, const std::set<char32_t>& letters) {
    // Pairs are appended without an end mark, and callers push the 0 themselves; for example
    // {0x4E00, 0x4E01, 0x4E03} gives 4E00–4E01 and 4E03–4E03.
    for (auto it = letters.begin(); it != letters.end();) {
        const char32_t first = *it;
        char32_t last = first;
        while (++it != letters.end() && *it == last + 1) ++last;
        out.push_back(static_cast<ImWchar>(first));
        out.push_back(static_cast<ImWchar>(last));
    }
}

std::optional<std::vector<std::uint8_t>> read_font_file(const std::filesystem::path& path, std::string& problem) {
    // Only a regular file: a pipe put where a font was would hold the window.
    const RegularFile file = RegularFile::open(path);
    if (!file) {
        problem = file.problem();
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[1 << 16];
    for (;;) {
        // Reads 64 KiB at a time and retries a read cut short by a signal; any other error ends
        // the read with its message in problem.
        const ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            problem = std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) return bytes;
        bytes.insert(bytes.end(), buffer, buffer + n);
        // The limit is checked after each chunk, so a file over it is dropped without reading the
        // rest.
        if (bytes.size() > tarnwell::kMaxFontFileBytes) {
            problem = "larger than 64 MiB";
            return std::nullopt;
        }
    }
}

} // namespace

ExtraLetterFonts::ExtraLetterFonts(std::size_t max_letters) : max_letters_(max_letters) { rebuild_letters(); }

ExtraLetterFonts::Face* ExtraLetterFonts::open(const platform::SystemFontFace& id) {
    // A face that failed before stays cached as unusable, so its file is not read again.
    if (const auto it = faces_.find(id); it != faces_.end()) return it->second.usable ? &it->second : nullptr;
    // The entry is made before reading so that a failure is remembered; std::map keeps the
    // returned pointer valid across later inserts.
    Face& face = faces_[id];
    std::string problem;
    auto bytes = read_font_file(id.file, problem);
    if (!bytes) {
        QLOG_WARN(kTarget, "The system font {} is left out: {}", id.file.string(), problem);
        face.usable = false;
        return nullptr;
    }
    face.data = tarnwell::FontData::from_bytes(std::move(*bytes));
    face.data.index = static_cast<std::uint32_t>(id.index);
    return &face;
}

bool ExtraLetterFonts::add(std::span<const char32_t> letters) {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t asked_before = asked_.size();
    bool found = false;
    // Letters for system fonts, each with the fonts still to try, first choice first.
    std::map<char32_t, std::vector<platform::SystemFontFace>> wanted;
    for (const char32_t c : letters) {
        // Inserting into asked_ first marks the letter as looked for even if no font gives it, so
        // each letter is tried once only.
        if (c > IM_UNICODE_CODEPOINT_MAX || !asked_.insert(c).second) continue;
        const bool embedded = embedded_letters()[c];
        std::vector<platform::SystemFontFace> candidates;
        if (!embedded) {
            candidates = platform::system_fonts_with(c);
            // A letter that no system font is named for is dropped here and takes no place under
            // the cap.
            if (candidates.empty()) continue;
        }
        // The cap counts letters as they are taken, before any system font is checked; the warning
        // is logged only when full_ is first set.
        if (taken_ == max_letters_) {
            if (!full_)
                QLOG_WARN(kTarget, "Text in use needs more than {} letters beyond the font atlas's blocks; the "
                                   "others are drawn as replacement marks", max_letters_);
            full_ = true;
            continue;
        }
        ++taken_;
        if (embedded) {
            embedded_.insert(c);
            found = true;
        } else {
            wanted[c] = std::move(candidates);
        }
    }
    // Each font is checked once for all the letters it is to give; a font that fails the check
    // gives none, and its letters go to the fonts behind it.
    while (!wanted.empty()) {
        std::map<platform::SystemFontFace, std::vector<char32_t>> by_face;
        for (auto it = wanted.begin(); it != wanted.end();) {
            auto& candidates = it->second;
            while (!candidates.empty() && open(candidates.front()) == nullptr) candidates.erase(candidates.begin());
            if (candidates.empty()) {
                it = wanted.erase(it);
                continue;
            }
            // Letters are grouped by that face, so one font_problem call covers all of them.
            by_face[candidates.front()].push_back(it->first);
            ++it;
        }
        for (const auto& [id, face_letters] : by_face) {
            Face& face = faces_.at(id);
            std::vector<tarnwell::CodePointRange> used;
            for (const char32_t c : face_letters) used.push_back({c, c});
            if (const auto problem = tarnwell::font_problem(*face.data.bytes, used, face.data.index)) {
                QLOG_WARN(kTarget, "The system font {} gives none of {} letters: {}", id.file.string(),
                          face_letters.size(), *problem);
                // Its letters try their next font; letters it gave before passed their check.
                for (const char32_t c : face_letters) wanted[c].erase(wanted[c].begin());
                // Only a face with no earlier letters is marked unusable, and its bytes are
                // released.
                if (face.letters.empty()) {
                    face.usable = false;
                    face.data = {};
                }
                continue;
            }
            face.letters.insert(face_letters.begin(), face_letters.end());
            for (const char32_t c : face_letters) wanted.erase(c);
            found = true;
        }
    }
    if (found) rebuild_letters();
    std::size_t from_system = 0;
    for (const auto& [id, face] : faces_) from_system += face.usable ? face.letters.size() : 0;
    QLOG_DEBUG(kTarget, "Fonts looked for {} letters in {:.0f} ms; the atlas takes {} letters beyond its blocks, {} of them from {} system fonts",
               asked_.size() - asked_before,
               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
               embedded_.size() + from_system, from_system, letters_->system_fonts.size());
    return found;
}

void ExtraLetterFonts::rebuild_letters() {
    // A new object each time, so a previous ExtraLetters the atlas still shares stays as it was.
    auto letters = std::make_shared<ExtraLetters>();
    const auto fixed = text_glyph_ranges();
    letters->text_ranges.assign(fixed.begin(), fixed.end());
    letters->text_ranges.pop_back(); // the end mark
    append_ranges(letters->text_ranges, embedded_);
    letters->text_ranges.push_back(0);
    for (const auto& [id, face] : faces_) {
        if (!face.usable || face.letters.empty()) continue;
        // Each usable face with letters becomes one merged system font named by its file stem,
        // with its own zero-terminated ranges.
        ExtraLetters::SystemFont font{id.file.stem().string(), face.data, {}};
        append_ranges(font.ranges, face.letters);
        font.ranges.push_back(0);
        letters->system_fonts.push_back(std::move(font));
    }
    letters_ = std::move(letters);
}

} // namespace quorlith::gui
