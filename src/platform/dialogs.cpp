#include "platform/dialogs.h"

#include <mutex>
#include <vector>

#include "platform/child_process.h"
#include "util/log.h"

namespace quorlith::platform {

namespace {

constexpr const char* kTarget = "quorlith::platform::dialogs";

const char* icon_name(MessageLevel level) {
    switch (level) {
    case MessageLevel::Info: return "--icon-name=dialog-information";
    case MessageLevel::Warning: return "--icon-name=dialog-warning";
    case MessageLevel::Error: return "--icon-name=dialog-error";
    }
    return "--icon-name=dialog-information";
}

const char* kind_flag(MessageLevel level) {
    switch (level) {
    case MessageLevel::Info: return "--info";
    case MessageLevel::Warning: return "--warning";
    case MessageLevel::Error: return "--error";
    }
    return "--info";
}

// "--name=value" keeps a value that starts with "-" from being read as an option, and
// "--no-markup" shows the text as given (checked: no Pango markup, no backslash escapes).
std::optional<int> run_box(const std::string& program, const char* kind, MessageLevel level,
                           std::string_view title, std::string_view text) {
    const std::vector<std::string> argv{program,
                                        kind,
                                        icon_name(level),
                                        "--no-markup",
                                        "--title=" + std::string(title),
                                        "--text=" + std::string(text)};
    const SpawnedProcess child = spawn_without_stdio(argv);
    if (!child.started()) {
        QLOG_ERROR(kTarget, "Could not show the message box \"{}\" with {}: {}", title, program, child.error);
        return std::nullopt;
    }
    return wait_for_exit(child.pid);
}

} // namespace

ZenityMessageBoxes::ZenityMessageBoxes(std::string program) : program_(std::move(program)) {}

void ZenityMessageBoxes::show(MessageLevel level, std::string_view title, std::string_view text) {
    (void)run_box(program_, kind_flag(level), level, title, text);
}

bool ZenityMessageBoxes::ask_yes_no(MessageLevel level, std::string_view title, std::string_view text) {
    // zenity exits with 0 for Yes, 1 for No and other codes when closed otherwise.
    return run_box(program_, "--question", level, title, text) == 0;
}

namespace {
std::mutex g_mutex;
std::shared_ptr<MessageBoxes> g_boxes;
} // namespace

std::shared_ptr<MessageBoxes> message_boxes() {
    std::lock_guard lock(g_mutex);
    if (!g_boxes) g_boxes = std::make_shared<ZenityMessageBoxes>();
    return g_boxes;
}

void set_message_boxes(std::shared_ptr<MessageBoxes> boxes) {
    std::lock_guard lock(g_mutex);
    g_boxes = std::move(boxes);
}

} // namespace quorlith::platform
