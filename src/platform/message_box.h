#pragma once
#include <string_view>

namespace quorlith::platform {

enum class MessageLevel { Info, Warning, Error };

// Native message boxes. Calls block the calling thread until the box is closed; safe from any thread.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // One OK button.
    virtual void show_message(MessageLevel level, std::string_view title, std::string_view text) = 0;
    // Yes and No; true only for Yes.
    virtual bool ask_yes_no(MessageLevel level, std::string_view title, std::string_view text) = 0;
};

// Linux: runs `zenity` as a child process with an argument vector. Without a display, or when
// zenity cannot be started, nothing is shown, show_message returns at once and ask_yes_no says No.
class ZenityMessageBoxes final : public MessageBoxes {
public:
    void show_message(MessageLevel level, std::string_view title, std::string_view text) override;
    bool ask_yes_no(MessageLevel level, std::string_view title, std::string_view text) override;
};

} // namespace quorlith::platform
