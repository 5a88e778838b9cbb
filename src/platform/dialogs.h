#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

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
// at 128 KiB, and a box of more (of a quoted line without blanks, say) outgrows a 1024 x 768 screen.
inline constexpr std::size_t kMessageBoxTextLimit = 2000;
// The text as a box shows it: a longer one keeps its start and its end (where a parse error says
// what is wrong) around a "…", cut between whole UTF-8 characters; a long run without a blank gets
// zero-width spaces, where the box may break its lines.
std::string fit_message_box_text(std::string_view text);

// Boxes drawn by a `zenity` child process; title and text are shown as given (no markup, no
// escapes), the text through fit_message_box_text, and one longer than kMessageBoxTextLimit is
// logged whole.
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
