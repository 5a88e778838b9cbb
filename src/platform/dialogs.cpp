#include "platform/dialogs.h"

#include <algorithm>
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

bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

std::size_t character_count(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), starts_character));
}

// The start and the end of the text around a "…", kMessageBoxTextLimit characters in all.
std::string cut_to_limit(std::string_view text) {
    constexpr std::size_t kHead = kMessageBoxTextLimit * 2 / 3;
    constexpr std::size_t kTail = kMessageBoxTextLimit - kHead - 1; // and the "…"
    if (character_count(text) <= kMessageBoxTextLimit) return std::string(text);
    // Byte offsets of the head's end and of the tail's start, both at the start of a character.
    std::size_t head_end = 0, seen = 0;
    while (head_end < text.size() && (seen < kHead || !starts_character(text[head_end])))
        seen += starts_character(text[head_end++]);
    std::size_t tail_start = text.size(), kept = 0;
    while (tail_start > 0 && kept < kTail) kept += starts_character(text[--tail_start]);
    std::string out(text.substr(0, head_end));
    out += "\u2026";
    out += text.substr(tail_start);
    return out;
}

// The box breaks lines only at blanks and grows as wide as the longest run without one (a quoted
// line of a file), past the screen's edge with its OK button; a zero-width space lets it break.
std::string with_break_opportunities(std::string_view text) {
    constexpr std::size_t kLongestRun = 100;
    std::string out;
    out.reserve(text.size() + text.size() / kLongestRun * 3);
    std::size_t run = 0;
    for (const char c : text) {
        if (starts_character(c)) {
            if (c == ' ' || c == '\n' || c == '\t') {
                run = 0;
            } else if (run == kLongestRun) {
                out += "\u200b";
                run = 1;
            } else {
                ++run;
            }
        }
        out += c;
    }
    return out;
}

// "--name=value" keeps a value that starts with "-" from being read as an option, and
// "--no-markup" shows the text as given (checked: no Pango markup, no backslash escapes).
std::optional<int> run_box(const std::string& program, const char* kind, MessageLevel level,
                           std::string_view title, std::string_view text) {
    if (character_count(text) > kMessageBoxTextLimit)
        QLOG_WARN(kTarget, "The message box \"{}\" shows its text cut; the whole text: {}", title, text);
    const std::vector<std::string> argv{program,
                                        kind,
                                        icon_name(level),
                                        "--no-markup",
                                        "--title=" + std::string(title),
                                        "--text=" + fit_message_box_text(text)};
    const SpawnedProcess child = spawn_without_stdio(argv);
    if (!child.started()) {
        QLOG_ERROR(kTarget, "Could not show the message box \"{}\" with {}: {}; its text: {}", title, program,
                   child.error, text);
        return std::nullopt;
    }
    return wait_for_exit(child.pid);
}

} // namespace

std::string fit_message_box_text(std::string_view text) { return with_break_opportunities(cut_to_limit(text)); }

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
