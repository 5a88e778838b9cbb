#pragma once
#include "platform/preferred_languages.h"

namespace quorlith {

// Makes the best available translation the current locale; leaves "en" when nothing matches.
void choose_interface_language(platform::PreferredLanguages& languages);

} // namespace quorlith
