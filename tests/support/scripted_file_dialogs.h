#pragma once
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/file_dialogs.h"

namespace quorlith::testing {

// Answers file pickers from a script (cancelled once it runs out) and records each filter.
class ScriptedFileDialogs : public platform::FileDialogs {
public:
    std::optional<std::filesystem::path> open_file(std::string_view /*title*/,
                                                   const std::vector<platform::FileFilter>& filters,
                                                   const std::filesystem::path& /*start_dir*/) override {
        return next(filters);
    }
    std::optional<std::vector<std::filesystem::path>> open_files(std::string_view /*title*/,
                                                                 const std::vector<platform::FileFilter>& filters,
                                                                 const std::filesystem::path& /*start_dir*/) override {
        auto answer = next(filters);
        if (!answer) return std::nullopt;
        return std::vector<std::filesystem::path>{*answer};
    }
    std::optional<std::filesystem::path> save_file(std::string_view /*title*/,
                                                   const std::vector<platform::FileFilter>& filters,
                                                   const std::filesystem::path& /*start_dir*/,
                                                   std::string_view /*default_extension*/) override {
        return next(filters);
    }

    // The first filter of each call, in order.
    std::mutex mutex;
    std::vector<platform::FileFilter> asked;
    std::deque<std::optional<std::filesystem::path>> answers;

private:
    std::optional<std::filesystem::path> next(const std::vector<platform::FileFilter>& filters) {
        std::lock_guard lock(mutex);
        asked.push_back(filters.empty() ? platform::FileFilter{} : filters.front());
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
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
