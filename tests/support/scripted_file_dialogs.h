#pragma once
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/file_dialogs.h"

namespace quorlith::testing {

// Answers file pickers from a script (cancelled once it runs out) and records each filter.
class ScriptedFileDialogs : public platform::FileDialogs {
public:
    std::optional<std::filesystem::path> pick_file(const platform::FileFilter& filter) override {
        std::lock_guard lock(mutex);
        asked.push_back(filter);
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::mutex mutex;
    std::vector<platform::FileFilter> asked;
    std::deque<std::optional<std::filesystem::path>> answers;
};

// Installs the double as the process-wide pickers for the scope's lifetime.
class ScopedScriptedFileDialogs {
public:
    ScopedScriptedFileDialogs() : dialogs(std::make_shared<ScriptedFileDialogs>()) {
        platform::set_file_dialogs(dialogs);
    }
    ~ScopedScriptedFileDialogs() { platform::set_file_dialogs(nullptr); }
    ScopedScriptedFileDialogs(const ScopedScriptedFileDialogs&) = delete;
    ScopedScriptedFileDialogs& operator=(const ScopedScriptedFileDialogs&) = delete;

    std::shared_ptr<ScriptedFileDialogs> dialogs;
};

} // namespace quorlith::testing
