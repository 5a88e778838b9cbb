#pragma once
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorlith {

// A broken invariant. Thread entries catch it and hand it to the crash report.
class FatalError : public std::runtime_error {
public:
    explicit FatalError(const std::string& text, std::string location = {})
        : std::runtime_error(text), location_(std::move(location)) {}
    // "file:line" where it was raised, when known.
    const std::string& location() const { return location_; }

private:
    std::string location_;
};

[[noreturn]] void fatal(std::string_view text, std::source_location where = std::source_location::current());

} // namespace quorlith
