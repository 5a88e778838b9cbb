/*
 * A scripted save-file picker for tests: each save_file call records its filter and then takes the
 * next queued answer. ScopedScriptedSaveDialogs installs the picker process-wide for as long as it
 * lives.
 */
#pragma once
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/save_dialogs.h"

namespace quorlith::testing {

// Answers save pickers from a script (cancelled once it runs out) and records each filter.
class ScriptedSaveDialogs : public platform::SaveDialogs {
public:
    std::optional<std::filesystem::path> save_file(const platform::FileFilter& filter) override {
        std::lock_guard lock(mutex);
        asked.push_back(filter);
        // Running out of answers means cancelled; a queued nullopt also cancels, but it is used up
        // like any other answer.
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::mutex mutex;
    std::vector<platform::FileFilter> asked;
    std::deque<std::optional<std::filesystem::path>> answers;
};

class ScopedScriptedSaveDialogs {
public:
    ScopedScriptedSaveDialogs() : dialogs(std::make_shared<ScriptedSaveDialogs>()) {
        platform::set_save_dialogs(dialogs);
    }
    // This resets to nullptr, not to the picker that was installed before.
    ~ScopedScriptedSaveDialogs() { platform::set_save_dialogs(nullptr); }
    ScopedScriptedSaveDialogs(const ScopedScriptedSaveDialogs&) = delete;
    ScopedScriptedSaveDialogs& operator=(const ScopedScriptedSaveDialogs&) = delete;

    std::shared_ptr<ScriptedSaveDialogs> dialogs;
};

} // namespace quorlith::testing
