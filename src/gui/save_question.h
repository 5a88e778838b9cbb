#pragma once
// The question before work may be lost, asked in the program's own window where no message box
// can be shown: the user can still answer, and so close the window or go on. GUI thread only.

#include <optional>
#include <string>

#include "platform/dialogs.h"

namespace quorlith::gui {

// A modal window over the whole program with the question's text and the buttons "Save",
// "Don't Save" and "Cancel"; Escape is Cancel. Its owner opens it and takes the answer; the frame
// draws every open question through show_save_questions.
class SaveQuestion {
public:
    SaveQuestion();
    ~SaveQuestion();
    SaveQuestion(const SaveQuestion&) = delete;
    SaveQuestion& operator=(const SaveQuestion&) = delete;

    void open(std::string title, std::string text);
    // Open, or answered and the answer not yet taken.
    bool is_open() const { return asked_.has_value() || answer_.has_value(); }
    bool answered() const { return answer_.has_value(); }
    // The answer, once, when one was given (never NotShown); the question is closed then.
    std::optional<platform::SaveAnswer> take_answer();

    // Draws it while it is open, once no other popup is: true in the frame it is laid out unseen.
    bool show();

private:
    struct Asked {
        std::string title;
        std::string text;
    };
    std::optional<Asked> asked_;
    std::optional<platform::SaveAnswer> answer_;
};

// Draws every open question, and the messages and questions no message box could show
// (platform::take_window_message), one at a time. Called once a frame after every other window
// was begun: a window the toolkit creates after a modal it does not yet count as shown has
// nothing to go behind. True while another frame is needed: a question not seen yet, or an
// answer waiting to be taken.
bool show_save_questions();

} // namespace quorlith::gui
