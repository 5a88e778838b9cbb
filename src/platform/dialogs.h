#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorlith::platform {

enum class MessageLevel { Info, Warning, Error };

// Native message boxes: no parent window, they block the calling thread until closed.
// Safe from any thread.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // One OK button.
    virtual void show(MessageLevel level, std::string_view title, std::string_view text) = 0;
    // Yes and No; true only for Yes. A box that cannot be shown answers No.
    virtual bool ask_yes_no(MessageLevel level, std::string_view title, std::string_view text) = 0;
};

// Longest text a box shows, in characters: zenity gets the text as one argument, which Linux caps
// at 128 KiB.
inline constexpr std::size_t kMessageBoxTextLimit = 2000;
// The box wraps its text at about 60 average characters and breaks lines only where the text
// allows it (blanks, after a "/", ...); it is as wide as the longest run without such a place and
// as high as its rows. Shown text stays within these, so that the box and its buttons fit a
// 1280 x 900 screen: at most kMessageBoxRows rows, a line counting one row per
// kMessageBoxRowCharacters characters begun, and no run longer than kMessageBoxLongestRun.
inline constexpr std::size_t kMessageBoxRows = 40;
inline constexpr std::size_t kMessageBoxRowCharacters = 40;
inline constexpr std::size_t kMessageBoxLongestRun = 90;

// The text as a box shows it: the text itself when it fits (nothing is added), else cut between
// whole UTF-8 characters with a "…" where something was left out: a run too long to be broken
// keeps its start and end, and a text of too many characters or rows keeps its start and its end
// (where a parse error says what is wrong).
std::string fit_message_box_text(std::string_view text);

// The rows a text takes in a box by the count above.
std::size_t message_box_rows(std::string_view text);
// The longest run of characters a box cannot break a line in.
std::size_t message_box_longest_run(std::string_view text);

// The environment of the box's child, from ours ("NAME=value" entries): zenity refuses text that
// is not ASCII unless its character type is UTF-8, so a child that would run under another one
// (a C or POSIX locale, or a locale that is not installed) gets LC_CTYPE of a UTF-8 locale that
// is; LC_ALL, which would override it, becomes LC_MESSAGES, so the buttons keep their language.
// Ours as it is when it needs nothing.
std::vector<std::string> message_box_environment(const std::vector<std::string>& environment);

// Boxes drawn by a `zenity` child process under message_box_environment; title and text are
// shown as given (no markup, no escapes), the text through fit_message_box_text, and a text the
// box shows cut is logged whole.
class ZenityMessageBoxes : public MessageBoxes {
public:
    explicit ZenityMessageBoxes(std::string program = "zenity");
    void show(MessageLevel level, std::string_view title, std::string_view text) override;
    bool ask_yes_no(MessageLevel level, std::string_view title, std::string_view text) override;

private:
    std::string program_;
};

// The process-wide boxes; ZenityMessageBoxes until another is installed (tests install doubles).
std::shared_ptr<MessageBoxes> message_boxes();
void set_message_boxes(std::shared_ptr<MessageBoxes> boxes);

} // namespace quorlith::platform
