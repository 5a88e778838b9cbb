#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message_box_text.h"

namespace quorlith::platform {

enum class MessageLevel { Info, Warning, Error };

// The answers to a question before work may be lost.
enum class SaveAnswer {
    Save,
    DontSave,
    // Also Escape and closing the box.
    Cancel,
    // No box could be shown (its program missing, failing or refusing its arguments); counts as
    // Cancel, and the caller may ask in its own window instead.
    NotShown,
};

// The answers to a Yes/No question.
enum class YesNoAnswer {
    Yes,
    // Also Escape and closing the box.
    No,
    // No box could be shown; counts as No, and the caller may ask in its own window instead.
    NotShown,
};

// The buttons of that question, in the user's words.
inline constexpr const char* kSaveLabel = "Save";
inline constexpr const char* kDontSaveLabel = "Don't Save";
inline constexpr const char* kCancelLabel = "Cancel";

// Native message boxes: they block the calling thread until closed. Safe from any thread; on the
// thread the window shell lent its window to, the box is modal to that window, which keeps
// answering meanwhile (platform/dialog_wait.h).
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // One OK button.
    virtual void show(MessageLevel level, std::string_view title, std::string_view text) = 0;
    // Yes and No; true only for Yes. A box that cannot be shown answers No.
    virtual bool ask_yes_no(MessageLevel level, std::string_view title, std::string_view text) = 0;
    // Yes and No, telling a box that could not be shown apart from No.
    virtual YesNoAnswer ask(MessageLevel level, std::string_view title, std::string_view text) {
        return ask_yes_no(level, title, text) ? YesNoAnswer::Yes : YesNoAnswer::No;
    }
    // Save, Don't Save and Cancel; only an answer given in the box is Save or DontSave.
    virtual SaveAnswer ask_save(MessageLevel level, std::string_view title, std::string_view text) = 0;
};

// The environment of the box's child, from ours ("NAME=value" entries): zenity refuses text that
// is not ASCII unless its character type is UTF-8, so a child that would run under another one
// (a C or POSIX locale, or a locale that is not installed) gets LC_CTYPE of a UTF-8 locale that
// is; LC_ALL, which would override it, becomes LC_MESSAGES, so the buttons keep their language.
// Ours as it is when it needs nothing.
std::vector<std::string> message_box_environment(const std::vector<std::string>& environment);

// Boxes drawn by a `zenity` child process under message_box_environment; title and text are
// shown as given (no markup, no escapes), the text through fit_message_box_text, and a text the
// box shows cut is logged whole. A box that cannot be shown is logged with its text, and a
// message (show) that cannot be shown goes to the program's window (show_in_window). The exit
// codes the boxes take from ZENITY_OK, ZENITY_CANCEL and ZENITY_ESC tell their answers apart from
// a zenity that failed, which ends with 1 (no display) or 255 (arguments refused).
class ZenityMessageBoxes : public MessageBoxes {
public:
    explicit ZenityMessageBoxes(std::string program = "zenity");
    void show(MessageLevel level, std::string_view title, std::string_view text) override;
    bool ask_yes_no(MessageLevel level, std::string_view title, std::string_view text) override;
    YesNoAnswer ask(MessageLevel level, std::string_view title, std::string_view text) override;
    // A question with "Save" as its OK button, "Cancel" as its cancel button and "Don't Save" as
    // an extra button. zenity prints the label of an extra button and ends as it does for Escape
    // and the window's close button.
    SaveAnswer ask_save(MessageLevel level, std::string_view title, std::string_view text) override;

private:
    std::string program_;
};

// The process-wide boxes; ZenityMessageBoxes until another is installed (tests install doubles).
std::shared_ptr<MessageBoxes> message_boxes();
void set_message_boxes(std::shared_ptr<MessageBoxes> boxes);

} // namespace quorlith::platform
