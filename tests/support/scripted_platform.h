/*
 * Test doubles for message boxes and link opening that record every call under `mutex` and answer
 * from queues the test fills beforehand. ScopedScriptedPlatform installs both doubles as the
 * process-wide platform while it lives and clears them again when it ends. Tests read `boxes` and
 * `opened` afterwards, and should hold `mutex` if the program may still be calling in from other
 * threads.
 */
#pragma once
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/link_opener.h"

namespace quorlith::testing {

// Records every box and answers questions from a script: yes/no questions from `answers` (No once
// it runs out), save questions from `save_answers` (Cancel once it runs out).
class ScriptedMessageBoxes : public platform::MessageBoxes {
public:
    // One entry per call: `question` is set by ask_yes_no and ask_save, `save_question` only by
    // ask_save, so a plain show leaves both false.
    struct Box {
        platform::MessageLevel level;
        std::string title;
        std::string text;
        bool question;
        bool save_question = false;
    };
    void show(platform::MessageLevel level, std::string_view title, std::string_view text) override {
        std::lock_guard lock(mutex);
        boxes.push_back({level, std::string(title), std::string(text), false});
    }
    bool ask_yes_no(platform::MessageLevel level, std::string_view title, std::string_view text) override {
        std::lock_guard lock(mutex);
        boxes.push_back({level, std::string(title), std::string(text), true});
        // An empty script answers false at once instead of blocking, and the question is still
        // recorded.
        if (answers.empty()) return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    platform::SaveAnswer ask_save(platform::MessageLevel level, std::string_view title,
                                  std::string_view text) override {
        std::lock_guard lock(mutex);
        // Both flags are set, which tells a save question apart from a yes/no one in `boxes`.
        boxes.push_back({level, std::string(title), std::string(text), true, true});
        if (save_answers.empty()) return platform::SaveAnswer::Cancel;
        const platform::SaveAnswer answer = save_answers.front();
        save_answers.pop_front();
        return answer;
    }
    std::mutex mutex;
    std::vector<Box> boxes;
    std::deque<bool> answers;
    std::deque<platform::SaveAnswer> save_answers;
};

// Records every link; fails with `failure` when it is set.
class ScriptedLinkOpener : public platform::LinkOpener {
public:
    std::optional<std::string> open(std::string_view link) override {
        std::lock_guard lock(mutex);
        opened.emplace_back(link);
        // The link is recorded before answering, so it appears in `opened` whether or not
        // `failure` is set; nullopt means the open succeeded.
        return failure;
    }
    // Fixed wording that tests can match, for example "open a.tif" for the link "a.tif".
    std::string describe(std::string_view link) const override { return "open " + std::string(link); }
    std::mutex mutex;
    std::vector<std::string> opened;
    std::optional<std::string> failure;
};

// Installs both doubles as the process-wide platform for the scope's lifetime.
class ScopedScriptedPlatform {
public:
    ScopedScriptedPlatform()
        : boxes(std::make_shared<ScriptedMessageBoxes>()), links(std::make_shared<ScriptedLinkOpener>()) {
        platform::set_message_boxes(boxes);
        platform::set_link_opener(links);
    }
    ~ScopedScriptedPlatform() {
        // This resets to nullptr rather than to whatever was installed before, so a nested scope
        // would leave the outer scope's doubles uninstalled.
        platform::set_message_boxes(nullptr);
        platform::set_link_opener(nullptr);
    }
    // Copying is deleted because each copy's destructor would uninstall the doubles while another
    // copy still expects them.
    ScopedScriptedPlatform(const ScopedScriptedPlatform&) = delete;
    ScopedScriptedPlatform& operator=(const ScopedScriptedPlatform&) = delete;

    std::shared_ptr<ScriptedMessageBoxes> boxes;
    std::shared_ptr<ScriptedLinkOpener> links;
};

} // namespace quorlith::testing
