#pragma once
// The GUI context's look: the style record behind the toolkit's style, and the font
// definitions behind its font atlas. GUI thread only.

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "gui/extra_letters.h"
#include "tarnwell/designer.h"
#include "tarnwell/fonts.h"
#include "tarnwell/style.h"

namespace quorlith::gui {

class LiveGuiContext final : public tarnwell::GuiContext {
public:
    // Puts the fonts and, when given, the style on the current toolkit context and
    // builds the atlas at once; the renderer uploads it on its first frame. Without a
    // style the toolkit's default style stays.
    void install(tarnwell::FontDefinitions fonts, std::optional<tarnwell::Style> style);

    tarnwell::Style style() const override;
    void set_style(tarnwell::Style style) override;
    void set_fonts(tarnwell::FontDefinitions fonts) override;

    // Letters that text of this frame needs and the atlas lacks (see gui/noted_letters.h).
    // True when one of them was not looked for yet: the next frame may draw it.
    bool want_letters(std::span<const char32_t> letters);

    // Between frames, before the toolkit's new frame: rebuilds the atlas and
    // re-uploads its texture when the fonts or the text styles' sizes changed, or a font was
    // found for a wanted letter. A set whose atlas cannot be built is dropped and the fonts in
    // use stay. True when the atlas was rebuilt.
    bool before_frame();

    const tarnwell::FontDefinitions& fonts() const { return fonts_; }

private:
    bool build_atlas(const tarnwell::FontDefinitions& fonts, const std::map<tarnwell::TextStyle, tarnwell::FontId>& styles);
    bool try_build_atlas(const tarnwell::FontDefinitions& fonts,
                         const std::map<tarnwell::TextStyle, tarnwell::FontId>& styles,
                         std::shared_ptr<const ExtraLetters> letters);

    tarnwell::Style record_ = tarnwell::default_style();
    tarnwell::FontDefinitions fonts_;
    std::optional<tarnwell::FontDefinitions> pending_fonts_;
    std::map<tarnwell::TextStyle, tarnwell::FontId> built_styles_;
    // Letters beyond the fixed ranges: those wanted and not looked for yet, the fonts found for
    // the others, and what the atlas in use was built with (it reads those bytes and ranges).
    std::vector<char32_t> wanted_letters_;
    ExtraLetterFonts extra_;
    std::shared_ptr<const ExtraLetters> built_letters_;
};

} // namespace quorlith::gui
