#pragma once
#include <optional>
#include <string>
#include <vector>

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

} // namespace quorlith::testing
