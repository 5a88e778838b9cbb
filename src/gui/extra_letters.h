#pragma once
// Fonts for letters the atlas's fixed ranges leave out, looked for as text in use needs them.

#include <map>
#include <memory>
#include <set>
#include <span>
#include <unordered_set>

#include "gui/fonts.h"
#include "platform/system_fonts.h"

namespace quorlith::gui {

// Each letter is looked for once: in the embedded text font, else in the system fonts that
// fontconfig offers for it, the first that passes the font check for it. A letter no font gives
// stays drawn as the replacement mark. GUI thread only.
class ExtraLetterFonts {
public:
    // Letters beyond the fixed blocks the atlas takes at most, so that pasted or loaded text
    // cannot grow it past what a texture holds: with as many CJK letters at the built-in sizes the
    // atlas is 2048 x 2048 pixels (16 MiB as the renderer holds it, 4 without them). Later
    // letters are drawn as the replacement mark.
    static constexpr std::size_t kMaxLetters = 4096;

    explicit ExtraLetterFonts(std::size_t max_letters = kMaxLetters);

    // Looks for the letters not asked for before. True when a font was found for one of them:
    // the atlas is then to be built again with letters().
    bool add(std::span<const char32_t> letters);
    // Whether `c` was looked for already.
    bool asked(char32_t c) const { return asked_.contains(c); }

    // What the atlas is built with; the previous one stays valid as long as the atlas holds it.
    std::shared_ptr<const ExtraLetters> letters() const { return letters_; }

private:
    struct Face {
        tarnwell::FontData data;
        std::set<char32_t> letters;
        bool usable = true;
    };
    Face* open(const platform::SystemFontFace& face);
    void rebuild_letters();

    std::size_t max_letters_;
    std::unordered_set<char32_t> asked_;
    std::size_t taken_ = 0; // letters a font was found for
    bool full_ = false;
    std::set<char32_t> embedded_;
    std::map<platform::SystemFontFace, Face> faces_;
    std::shared_ptr<const ExtraLetters> letters_;
};

} // namespace quorlith::gui
