/*
 * Picks the interface locale from the platform's preferred languages; with no list or no matching
 * translation the current locale stays unchanged.
 */
#include "setup/startup.h"

#include "util/translations.h"
#include "util/log.h"

namespace quorlith {

void choose_interface_language(platform::PreferredLanguages& languages) {
    const auto preferred = languages.preferred_ui_languages();
    if (!preferred) return;
    if (auto locale = choose_locale(available_locales(), *preferred)) {
        QLOG_DEBUG("quorlith", "Interface language {}", *locale);
        set_current_locale(std::move(*locale));
    }
}

} // namespace quorlith
