#pragma once
#include <compare>
#include <cstdint>

namespace quorlith {

// Id of a derivative graph (the group of nodes one derivative kind creates), from a
// process-wide counter; layers showing a derivative's output refer to it.
struct DerivativeGraphId {
    std::uint64_t value = 0;
    friend constexpr auto operator<=>(const DerivativeGraphId&, const DerivativeGraphId&) = default;
};

} // namespace quorlith
