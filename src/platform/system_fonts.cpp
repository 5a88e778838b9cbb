#include "platform/system_fonts.h"

#include <fontconfig/fontconfig.h>

#include <mutex>

#include "util/log.h"

namespace quorlith::platform {
namespace {

constexpr const char* kTarget = "quorlith::platform::system_fonts";

// Every font fontconfig knows, sorted as it falls back for "sans-serif". Kept for the life of
// the process.
class SortedFonts {
public:
    SortedFonts() {
        config_ = FcInitLoadConfigAndFonts();
        if (!config_) {
            QLOG_WARN(kTarget, "fontconfig did not start; letters the program's fonts lack are not drawn");
            return;
        }
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
        if (!pattern) return;
        FcConfigSubstitute(config_, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        // Untrimmed: a font whose letters an earlier one covers stays, in case the earlier one
        // proves unusable.
        fonts_ = FcFontSort(config_, pattern, FcFalse, nullptr, &result);
        FcPatternDestroy(pattern);
    }

    std::vector<SystemFontFace> with(char32_t c) const {
        std::vector<SystemFontFace> out;
        if (!fonts_) return out;
        for (int i = 0; i < fonts_->nfont; ++i) {
            FcPattern* font = fonts_->fonts[i];
            FcCharSet* charset = nullptr;
            if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch || !FcCharSetHasChar(charset, c))
                continue;
            FcBool outline = FcFalse;
            if (FcPatternGetBool(font, FC_OUTLINE, 0, &outline) != FcResultMatch || !outline) continue;
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
            FcPatternGetInteger(font, FC_INDEX, 0, &index);
            SystemFontFace face{reinterpret_cast<const char*>(file), index};
            // A file can come once per style of a variable font; its face counts once.
            bool seen = false;
            for (const SystemFontFace& f : out) seen = seen || f == face;
            if (!seen) out.push_back(std::move(face));
        }
        return out;
    }

private:
    FcConfig* config_ = nullptr;
    FcFontSet* fonts_ = nullptr;
};

} // namespace

std::vector<SystemFontFace> system_fonts_with(char32_t c) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    static const SortedFonts* const fonts = new SortedFonts();
    return fonts->with(c);
}

} // namespace quorlith::platform
