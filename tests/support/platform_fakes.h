#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "platform/preferred_languages.h"

namespace quorlith::testing {

// Answers with a fixed list, or as a failed platform query (nullopt).
class ScriptedPreferredLanguages : public platform::PreferredLanguages {
public:
    explicit ScriptedPreferredLanguages(std::optional<std::vector<std::string>> answer) : answer_(std::move(answer)) {}
    std::optional<std::vector<std::string>> preferred_ui_languages() override { return answer_; }

private:
    std::optional<std::vector<std::string>> answer_;
};

// Records every box and answers Yes/No questions with `answer`.
class RecordingMessageBoxes : public platform::MessageBoxes {
public:
    struct Shown {
        platform::MessageLevel level;
        std::string title;
        std::string text;
        bool question;
    };
    void show_message(platform::MessageLevel level, std::string_view title, std::string_view text) override {
        shown.push_back({level, std::string(title), std::string(text), false});
    }
    bool ask_yes_no(platform::MessageLevel level, std::string_view title, std::string_view text) override {
        shown.push_back({level, std::string(title), std::string(text), true});
        return answer;
    }
    std::vector<Shown> shown;
    bool answer = false;
};

} // namespace quorlith::testing
