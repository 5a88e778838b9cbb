#pragma once
// The text of a message box as the box will lay it out, so that the box and its buttons stay on
// the screen: zenity's box (GTK 3) wraps its text at about 60 average characters, breaks lines
// only where the text allows it (after a run of blanks, after a "/", ...), never inside a run of
// blanks, and is as wide as the widest piece it cannot break.

#include <cstddef>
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
// Rows the box shows at most: with a row of 17 pixels, as zenity draws 10 pt text, the box is
// then 764 pixels high, and stays within a 900 pixel screen with room for a larger font.
inline constexpr std::size_t kMessageBoxRows = 40;
// The widest piece of text without a place to break, in pixels: the box lays it out on one row,
// 96 pixels of icon and margins beside it, and stays within a screen 1280 pixels wide with some
// room for kerning, which the measure leaves out.
inline constexpr int kMessageBoxLongestRunWidth = 1160;

// The text as a box shows it: the text itself when it fits (nothing is added). Else:
// - a piece the box cannot break that is wider than kMessageBoxLongestRunWidth is shortened: the
//   blanks it ends in to what fits (at least one, where the box may break), and a word too wide
//   by itself keeps its start and its end around a "…";
// - a text of too many characters or rows keeps its start and its end (where a parse error says
//   what is wrong) around a "…".
// Cuts fall between whole UTF-8 characters.
std::string fit_message_box_text(std::string_view text, const MessageBoxFont& font = message_box_font());

// The rows a text takes in a box, wrapped at the box's usual width (60 average characters).
std::size_t message_box_rows(std::string_view text, const MessageBoxFont& font = message_box_font());
// The width in pixels of the widest piece of the text a box cannot break a line in.
int message_box_longest_run(std::string_view text, const MessageBoxFont& font = message_box_font());

} // namespace quorlith::platform
