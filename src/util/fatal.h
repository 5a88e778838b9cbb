#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorlith {

// A broken invariant. Thread entries catch it and hand it to the crash report.
class FatalError : public std::runtime_error {
public:
    explicit FatalError(const std::string& text) : std::runtime_error(text) {}
};

[[noreturn]] void fatal(std::string_view text);

} // namespace quorlith
