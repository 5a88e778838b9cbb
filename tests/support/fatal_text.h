#pragma once
#include <string>

#include "util/fatal.h"

namespace quorlith::testing {

// The text of the fatal error f raises, or a marker when it raises none.
template <typename F>
std::string fatal_text(F&& f) {
    try {
        f();
    } catch (const FatalError& e) {
        return e.what();
    }
    return "<no fatal error>";
}

} // namespace quorlith::testing
