#pragma once
// Fonts of the system for letters the program's own fonts lack, as fontconfig finds them.

#include <filesystem>
#include <vector>

namespace quorlith::platform {

struct SystemFontFace {
    std::filesystem::path file;
    int index = 0; // face in a collection
    auto operator<=>(const SystemFontFace&) const = default;
};

// The scalable fonts that hold `c`, in the order fontconfig falls back through them for
// sans-serif text; empty when none does or fontconfig does not start. The font list is read
// on the first call (tens of milliseconds), later calls take microseconds. Safe from any thread.
std::vector<SystemFontFace> system_fonts_with(char32_t c);

} // namespace quorlith::platform
