#pragma once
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

// Boxes drawn by a `zenity` child process; title and text are passed verbatim.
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
