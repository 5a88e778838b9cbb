#include "platform/message_box_text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/system_fonts.h"
#include "util/log.h"

// Last: Xlib's macros (None, Status, ...) clash with names of ours.
#include <X11/Xlib.h>

namespace quorlith::platform {

namespace {

constexpr const char* kTarget = "quorlith::platform::message_box_text";

// GTK's default text size: 10 pt at 96 dpi, 13⅓ pixels to the em.
constexpr int kPointSize = 10;
constexpr int kDpi = 96;
// A character no font has, or any where no font was found: a little over an em, as the box draws
// such a character as a box with its code inside, and as wide glyphs (emoji) are.
constexpr int kUnknownAdvance = 17;

// The fonts fontconfig falls back through for "sans-serif" (platform/system_fonts.h), each
// opened with FreeType when a character first needs it.
class FontconfigFont final : public MessageBoxFont {
public:
    FontconfigFont() {
        if (FT_Init_FreeType(&library_) != 0) {
            library_ = nullptr;
            QLOG_WARN(kTarget, "FreeType did not start; message box texts are measured by an estimate");
        }
    }
    ~FontconfigFont() override {
        for (auto& [file, face] : faces_)
            if (face) FT_Done_Face(face);
        if (library_) FT_Done_FreeType(library_);
    }
    FontconfigFont(const FontconfigFont&) = delete;
    FontconfigFont& operator=(const FontconfigFont&) = delete;

    int advance(char32_t c) const override {
        std::lock_guard lock(mutex_);
        if (const auto it = advances_.find(c); it != advances_.end()) return it->second;
        const int width = measure(c);
        advances_.emplace(c, width);
        return width;
    }

private:
    int measure(char32_t c) const {
        if (!library_) return kUnknownAdvance;
        for (const SystemFontFace& font : system_fonts_with(c)) {
            const FT_Face face = open(font);
            if (!face) continue;
            const FT_UInt glyph = FT_Get_Char_Index(face, c);
            FT_Fixed advance = 0;
            if (glyph == 0 || FT_Get_Advance(face, glyph, FT_LOAD_NO_HINTING, &advance) != 0) continue;
            // 16.16 pixels, rounded to a whole pixel.
            return static_cast<int>((advance + 0x8000) >> 16);
        }
        return kUnknownAdvance;
    }

    // Null when the font cannot be opened at the box's size; asked once.
    FT_Face open(const SystemFontFace& font) const {
        if (const auto it = faces_.find(font); it != faces_.end()) return it->second;
        FT_Face face = nullptr;
        if (FT_New_Face(library_, font.file.c_str(), font.index, &face) != 0) {
            face = nullptr;
        } else if (FT_Set_Char_Size(face, 0, kPointSize * 64, kDpi, kDpi) != 0) {
            // Fonts of fixed bitmap sizes only (colour emoji) refuse a size: their characters
            // count as unknown.
            FT_Done_Face(face);
            face = nullptr;
        }
        faces_.emplace(font, face);
        return face;
    }

    FT_Library library_ = nullptr;
    mutable std::mutex mutex_;
    mutable std::map<SystemFontFace, FT_Face> faces_;
    mutable std::unordered_map<char32_t, int> advances_;
};

bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

// One character of the text: its bytes and its code point (U+FFFD where the bytes are not one).
struct Character {
    std::string_view bytes;
    char32_t code = 0;
};

char32_t decode(std::string_view c) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(c[i]); };
    if (c.size() == 1 && b(0) < 0x80) return b(0);
    std::size_t length = 0;
    char32_t code = 0;
    if ((b(0) & 0xE0) == 0xC0) {
        length = 2;
        code = b(0) & 0x1F;
    } else if ((b(0) & 0xF0) == 0xE0) {
        length = 3;
        code = b(0) & 0x0F;
    } else if ((b(0) & 0xF8) == 0xF0) {
        length = 4;
        code = b(0) & 0x07;
    }
    if (length == 0 || c.size() != length) return 0xFFFD;
    for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (b(i) & 0x3F);
    return code <= 0x10FFFF ? code : 0xFFFD;
}

std::vector<Character> characters_of(std::string_view text) {
    std::vector<Character> out;
    std::size_t start = 0;
    for (std::size_t i = 1; i <= text.size(); ++i)
        if (i == text.size() || starts_character(text[i])) {
            const std::string_view bytes = text.substr(start, i - start);
            out.push_back({bytes, decode(bytes)});
            start = i;
        }
    return out;
}

constexpr std::string_view kEllipsis = "\u2026";

bool is_newline(const Character& c) { return c.code == '\n'; }
bool is_blank(const Character& c) { return c.code == ' ' || c.code == '\t' || c.code == '\n' || c.code == '\r'; }
bool is_digit(const Character& c) { return c.code >= '0' && c.code <= '9'; }

template <std::size_t N> bool is_one_of(const char32_t (&set)[N], char32_t c) {
    return std::find(std::begin(set), std::end(set), c) != std::end(set);
}

// Whether the box may break a line between characters i and i + 1. Only places where the box's
// line breaking (Unicode's rules, as Pango applies them) surely allows one: after a newline; after
// a run of blanks, never inside or before one; and after "/", "-", "?" or "|" unless what follows
// may not start a line or a number goes on. Checked against Pango's breaks for every pair of
// printable ASCII characters: none here that Pango does not make.
bool breaks_after(const std::vector<Character>& chars, std::size_t i) {
    if (i + 1 >= chars.size()) return true;
    const Character& c = chars[i];
    const Character& next = chars[i + 1];
    if (is_newline(c)) return true;
    if (is_blank(next)) return false;
    // Closing brackets and these marks stay with what stands before them, blanks included: a path
    // after a blank is one piece with the word before it.
    static constexpr char32_t kNeverStartsALine[] = {'!', ')', ',', '.', '/', ':', ';', '?', ']', '}'};
    if (is_one_of(kNeverStartsALine, next.code)) return false;
    if (is_blank(c)) return true;
    if (c.code != '/' && c.code != '-' && c.code != '?' && c.code != '|') return false;
    static constexpr char32_t kNoLineStartAfterMark[] = {'-', '|', '"', '\'', 0x2026};
    if (is_one_of(kNoLineStartAfterMark, next.code)) return false;
    // A number goes on through "/" and "-", with its sign or unit.
    static constexpr char32_t kNumberGoesOn[] = {'$', '%', '+', '\\'};
    if ((is_digit(next) || is_one_of(kNumberGoesOn, next.code)) && (c.code == '-' || (i > 0 && is_digit(chars[i - 1]))))
        return false;
    return true;
}

// A text's characters with their widths as the box draws them.
class Measured {
public:
    Measured(std::vector<Character> chars, const MessageBoxFont& font) : chars_(std::move(chars)) {
        const int space = font.advance(' ');
        widths_.reserve(chars_.size());
        for (const Character& c : chars_)
            // A tab reaches the next stop of eight blanks, at most eight blanks on.
            widths_.push_back(c.code == '\n' || c.code == '\r' ? 0 : c.code == '\t' ? 8 * space : font.advance(c.code));
    }
    const std::vector<Character>& chars() const { return chars_; }
    int width(std::size_t i) const { return widths_[i]; }
    int width(std::size_t from, std::size_t to) const {
        int w = 0;
        for (std::size_t i = from; i < to; ++i) w += widths_[i];
        return w;
    }
    std::size_t size() const { return chars_.size(); }

private:
    std::vector<Character> chars_;
    std::vector<int> widths_;
};

std::string joined(const std::vector<Character>& chars, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += chars[i].bytes;
    return out;
}

// The most characters from `from` onwards (or, `backwards`, before `to`) whose widths add up to
// at most `budget`.
std::size_t characters_in(const Measured& m, std::size_t from, std::size_t to, int budget, bool backwards) {
    std::size_t n = 0;
    int used = 0;
    while (n < to - from) {
        const std::size_t i = backwards ? to - 1 - n : from + n;
        if (used + m.width(i) > budget) break;
        used += m.width(i);
        ++n;
    }
    return n;
}

// Every piece the box could not break that is wider than it may be: its blanks shortened to what
// fits (at least one, so that the box may still break there), and a word too wide by itself cut
// to its start and end around a "…".
std::string with_runs_fitted(std::string_view text, const MessageBoxFont& font, int longest_run) {
    const Measured m(characters_of(text), font);
    const std::vector<Character>& chars = m.chars();
    const Character ellipsis{kEllipsis, 0x2026};
    const int ellipsis_width = font.advance(ellipsis.code);
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (!breaks_after(chars, i)) continue;
        const std::size_t end = i + 1;
        // The piece: a word, the blanks after it, and a newline that ends it.
        const std::size_t line_end = is_newline(chars[end - 1]) ? end - 1 : end;
        std::size_t word_end = line_end;
        while (word_end > start && is_blank(chars[word_end - 1])) --word_end;
        const int word = m.width(start, word_end);
        const int blanks = m.width(word_end, line_end);
        if (word + blanks <= longest_run) {
            out += joined(chars, start, end);
            start = end;
            continue;
        }
        const int one_blank = word_end < line_end ? m.width(word_end) : 0;
        int word_shown = word;
        if (word > longest_run - one_blank) {
            // Two thirds for the start, which names what the rest is about.
            const int budget = longest_run - one_blank - ellipsis_width;
            const std::size_t head = characters_in(m, start, word_end, budget * 2 / 3, false);
            const int head_width = m.width(start, start + head);
            const std::size_t tail = characters_in(m, start + head, word_end, budget - head_width, true);
            out += joined(chars, start, start + head);
            out += kEllipsis;
            out += joined(chars, word_end - tail, word_end);
            word_shown = head_width + ellipsis_width + m.width(word_end - tail, word_end);
        } else {
            out += joined(chars, start, word_end);
        }
        if (word_end < line_end) {
            const std::size_t kept =
                std::max<std::size_t>(1, characters_in(m, word_end, line_end, longest_run - word_shown, false));
            out += joined(chars, word_end, word_end + kept);
        }
        out += joined(chars, line_end, end);
        start = end;
    }
    return out;
}

// The width the box wraps its text at: 60 average characters, the average taken over a sample
// sentence as the box's text renderer does.
int wrap_width(const MessageBoxFont& font) {
    constexpr std::string_view kSample = "The quick brown fox jumps over the lazy dog.";
    int width = 0;
    for (const char c : kSample) width += font.advance(static_cast<unsigned char>(c));
    return 60 * width / static_cast<int>(kSample.size());
}

// Counts the rows of a text character by character, in either direction: pieces the box cannot
// break fill a row until the next one would not fit. Pieces wider than a row count the rows they
// would fill, which is more than the box, grown as wide as the widest, takes.
class RowCount {
public:
    explicit RowCount(int row_width) : row_width_(std::max(row_width, 1)) {}
    // The next character with its width; `piece_ends` when the box may break beside it (after it,
    // going forwards; before it, going backwards).
    void add(const Character& c, int width, bool piece_ends) {
        if (is_newline(c)) {
            end_piece();
            done_ += line_rows();
            row_ = piece_ = 0;
            rows_in_line_ = 1;
            return;
        }
        piece_ += width;
        if (piece_ends) end_piece();
    }
    std::size_t rows() const {
        RowCount copy = *this;
        copy.end_piece();
        return copy.done_ + copy.line_rows();
    }

private:
    void end_piece() {
        if (piece_ == 0) return;
        if (row_ > 0 && row_ + piece_ > row_width_) {
            ++rows_in_line_;
            row_ = 0;
        }
        // A piece wider than a row: the rows it fills.
        while (piece_ > row_width_) {
            ++rows_in_line_;
            piece_ -= row_width_;
        }
        row_ += piece_;
        piece_ = 0;
    }
    std::size_t line_rows() const { return rows_in_line_; }

    int row_width_;
    std::size_t done_ = 0;
    std::size_t rows_in_line_ = 1;
    int row_ = 0;
    int piece_ = 0;
};

// How many characters from the start (or, `backwards`, from the end) stay within both limits.
std::size_t characters_within(const Measured& m, std::size_t max_characters, std::size_t max_rows, bool backwards,
                              int row_width) {
    const std::vector<Character>& chars = m.chars();
    RowCount rows(row_width);
    std::size_t n = 0;
    while (n < chars.size() && n < max_characters) {
        const std::size_t i = backwards ? chars.size() - 1 - n : n;
        RowCount next = rows;
        next.add(chars[i], m.width(i), backwards ? i == 0 || breaks_after(chars, i - 1) : breaks_after(chars, i));
        if (next.rows() > max_rows) break;
        rows = next;
        ++n;
    }
    return n;
}

} // namespace

const MessageBoxFont& message_box_font() {
    // Never destroyed: a box shown from another thread while the process ends may still measure.
    static const FontconfigFont* const font = new FontconfigFont();
    return *font;
}

std::optional<MessageBoxScreen> display_screen() {
    // Xlib reads $DISPLAY itself, as zenity's toolkit does; an unset one opens nothing.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    const int screen = DefaultScreen(display);
    const MessageBoxScreen size{DisplayWidth(display, screen), DisplayHeight(display, screen)};
    XCloseDisplay(display);
    if (size.width <= 0 || size.height <= 0) return std::nullopt;
    return size;
}

MessageBoxScreen message_box_screen() { return display_screen().value_or(kFallbackScreen); }

std::string fit_message_box_text(std::string_view text, const MessageBoxFont& font, MessageBoxScreen screen) {
    const MessageBoxLimits limits = message_box_limits(screen);
    const std::string runs_fitted = with_runs_fitted(text, font, limits.longest_run);
    const Measured m(characters_of(runs_fitted), font);
    const int row_width = wrap_width(font);
    if (m.size() <= kMessageBoxTextLimit && characters_within(m, m.size(), limits.rows, false, row_width) == m.size())
        return runs_fitted;
    // The start and the end around a "…": two thirds of the characters and rows for the start.
    constexpr std::size_t kHeadCharacters = kMessageBoxTextLimit * 2 / 3;
    const std::size_t head_rows = std::max<std::size_t>(1, limits.rows * 2 / 3);
    const std::size_t head = characters_within(m, kHeadCharacters, head_rows, false, row_width);
    // The "…" joins the head's last row and the tail's first, which may take a row more.
    const std::size_t tail_rows = limits.rows > head_rows + 1 ? limits.rows - head_rows - 1 : 0;
    const std::size_t tail = std::min(
        characters_within(m, kMessageBoxTextLimit - kHeadCharacters - 1, tail_rows, true, row_width), m.size() - head);
    std::string out = joined(m.chars(), 0, head);
    out += kEllipsis;
    out += joined(m.chars(), m.size() - tail, m.size());
    // The pieces on either side of the "…" have become one.
    return with_runs_fitted(out, font, limits.longest_run);
}

std::size_t message_box_rows(std::string_view text, const MessageBoxFont& font) {
    const Measured m(characters_of(text), font);
    RowCount rows(wrap_width(font));
    for (std::size_t i = 0; i < m.size(); ++i) rows.add(m.chars()[i], m.width(i), breaks_after(m.chars(), i));
    return rows.rows();
}

int message_box_longest_run(std::string_view text, const MessageBoxFont& font) {
    const Measured m(characters_of(text), font);
    int longest = 0, run = 0;
    for (std::size_t i = 0; i < m.size(); ++i) {
        run += m.width(i);
        if (breaks_after(m.chars(), i)) {
            longest = std::max(longest, run);
            run = 0;
        }
    }
    return longest;
}

} // namespace quorlith::platform
