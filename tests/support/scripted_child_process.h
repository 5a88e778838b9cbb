#pragma once
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace quorlith::testing {

// A child process that hands out the given output chunks, one per read, and then
// ends with the given exit. on_read runs before every read.
class ScriptedChildProcess : public platform::ChildProcess {
public:
    ScriptedChildProcess(std::vector<std::string> chunks, platform::ChildExit exit)
        : chunks_(std::move(chunks)), exit_(exit) {}

    std::function<void()> on_read;
    int waits = 0;

    std::optional<std::size_t> read_output(std::span<char> buffer) override {
        if (on_read) on_read();
        if (next_ >= chunks_.size()) return std::size_t{0};
        std::string& chunk = chunks_[next_];
        const std::size_t n = std::min(buffer.size(), chunk.size());
        std::memcpy(buffer.data(), chunk.data(), n);
        chunk.erase(0, n);
        if (chunk.empty()) ++next_;
        return n;
    }

    platform::ChildExit wait() override {
        ++waits;
        return exit_;
    }

private:
    std::vector<std::string> chunks_;
    std::size_t next_ = 0;
    platform::ChildExit exit_;
};

} // namespace quorlith::testing
