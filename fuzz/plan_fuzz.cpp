// libFuzzer entry: the plan that a save or an export leaves in its staging folder, which the
// repair reads back from a folder that may have been copied, handed over or made by hand.
// A plan that parses holds no path with a NUL byte, and its text parses back to the same plan.
#include <cstdint>
#include <string_view>

#include "platform/staged_write.h"

using namespace quorlith;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto plan = platform::WritePlan::parse(text);
        if (!plan) return 0;
        const auto whole = [](const std::filesystem::path& path) {
            return path.native().find('\0') == std::string::npos;
        };
        for (const auto& a : plan->asides)
            if (!whole(a.file) || !whole(a.aside)) __builtin_trap();
        for (const auto& p : plan->puts)
            if (!whole(p.from) || !whole(p.to)) __builtin_trap();
        for (const auto& d : plan->drops)
            if (!whole(d.file)) __builtin_trap();
        if (!whole(plan->commit.from) || !whole(plan->commit.to)) __builtin_trap();
        // What the writer writes the repair must read again.
        const auto again = platform::WritePlan::parse(plan->text());
        if (!again || *again != *plan) __builtin_trap();
    } catch (...) {
        // The reader reports a bad plan as none; anything thrown is a fault.
        __builtin_trap();
    }
    return 0;
}
