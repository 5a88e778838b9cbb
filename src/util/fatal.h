#pragma once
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

// The builtins give the caller's place, as std::source_location would; clang 14 (the fuzz
// build) has no std::source_location with this standard library.
[[noreturn]] void fatal(std::string_view text, const char* file = __builtin_FILE(), unsigned line = __builtin_LINE());

} // namespace quorlith
