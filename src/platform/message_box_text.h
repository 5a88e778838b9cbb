#pragma once
// The text of a message box as the box will lay it out, so that the box and its buttons stay on
// the screen: zenity's box (GTK 3) wraps its text at about 60 average characters, breaks lines
// only where the text allows it (after a run of blanks, after a "/", ...), never inside a run of
// blanks, and is as wide as the widest piece it cannot break.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorlith::platform {

// Advances, in whole pixels, of characters in the box's font.
class MessageBoxFont {
public:
    virtual ~MessageBoxFont() = default;
    virtual int advance(char32_t c) const = 0;
};

// The desktop's sans-serif font as fontconfig gives it, measured with FreeType at the size the box
// draws its text (10 pt at 96 dpi) and each advance rounded to a whole pixel, as the box's text
// renderer does. A character the font lacks is measured in the font fontconfig falls back to for
// it; one that no font has, or every character where fontconfig finds no font, counts as an em.
// Found once; safe from any thread.
const MessageBoxFont& message_box_font();

// Longest text a box shows, in characters: zenity gets the text as one argument, which Linux caps
// at 128 KiB.
inline constexpr std::size_t kMessageBoxTextLimit = 2000;

// The screen a box appears on, in pixels.
struct MessageBoxScreen {
    int width = 0;
    int height = 0;
    bool operator==(const MessageBoxScreen&) const = default;
};

// The screen the limits are reckoned on where the real one cannot be known.
inline constexpr MessageBoxScreen kFallbackScreen{1280, 900};

// The screen of the X display in $DISPLAY, on which zenity shows its box (with several monitors,
// all of them together); none when that display cannot be opened. Asked anew at every call, so a
// changed resolution counts: a connection of its own, under half a millisecond beside the box's
// own start. Safe from any thread: Xlib turns its threads on as it is loaded (since libX11 1.8),
// and the window shell's GLFW turns them on too.
std::optional<MessageBoxScreen> display_screen();
// display_screen(), or kFallbackScreen.
MessageBoxScreen message_box_screen();

// What a box may hold on a screen so that it stays on it with its buttons.
struct MessageBoxLimits {
    // Rows: with a row of 17 pixels, as zenity draws 10 pt text, and 84 pixels of buttons and
    // margins, 40 rows make a box of 764 pixels, which stays within a 900 pixel screen with room
    // for a larger font.
    std::size_t rows = 0;
    // The widest piece of text without a place to break, in pixels: the box lays it out on one
    // row, 96 pixels of icon and margins beside it, with 24 pixels of room for kerning, which the
    // measure leaves out.
    int longest_run = 0;
};

constexpr MessageBoxLimits message_box_limits(MessageBoxScreen screen) {
    constexpr int kRow = 17, kFrame = 84, kFontRoom = 136, kBeside = 96, kKerningRoom = 24;
    return {static_cast<std::size_t>(std::max(1, (screen.height - kFrame - kFontRoom) / kRow)),
            std::max(1, screen.width - kBeside - kKerningRoom)};
}

// The limits on the fallback screen.
inline constexpr std::size_t kMessageBoxRows = message_box_limits(kFallbackScreen).rows;
inline constexpr int kMessageBoxLongestRunWidth = message_box_limits(kFallbackScreen).longest_run;

// The text as a box on `screen` shows it: the text itself when it fits (nothing is added). Else:
// - a piece the box cannot break that is wider than the screen's longest run is shortened: the
//   blanks it ends in to what fits (at least one, where the box may break), and a word too wide
//   by itself keeps its start and its end around a "…";
// - a text of too many characters or rows keeps its start and its end (where a parse error says
//   what is wrong) around a "…".
// Cuts fall between whole UTF-8 characters.
std::string fit_message_box_text(std::string_view text, const MessageBoxFont& font = message_box_font(),
                                 MessageBoxScreen screen = message_box_screen());

// The rows a text takes in a box, wrapped at the box's usual width (60 average characters).
std::size_t message_box_rows(std::string_view text, const MessageBoxFont& font = message_box_font());
// The width in pixels of the widest piece of the text a box cannot break a line in.
int message_box_longest_run(std::string_view text, const MessageBoxFont& font = message_box_font());

} // namespace quorlith::platform
