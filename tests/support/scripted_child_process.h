#pragma once
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/child_process.h"

namespace quorlith::testing {

// A child process that hands out the given chunks, one per read, and then ends with the
// given exit. Chunks are of its standard output unless given with their stream.
// on_read runs before every read.
class ScriptedChildProcess : public platform::ChildProcess {
public:
    using Chunk = std::pair<platform::OutputStream, std::string>;

    ScriptedChildProcess(const std::vector<std::string>& chunks, platform::ChildExit exit) : exit_(exit) {
        for (const std::string& c : chunks) chunks_.emplace_back(platform::OutputStream::Output, c);
    }
    ScriptedChildProcess(std::vector<Chunk> chunks, platform::ChildExit exit)
        : chunks_(std::move(chunks)), exit_(exit) {}

    std::function<void()> on_read;
    int waits = 0;

    std::optional<std::size_t> read_output(std::span<char> buffer) override {
        const auto chunk = read_either(buffer);
        if (!chunk) return std::nullopt;
        return chunk->size;
    }

    std::optional<platform::OutputChunk> read_either(std::span<char> buffer) override {
        if (on_read) on_read();
        if (next_ >= chunks_.size()) return platform::OutputChunk{};
        auto& [stream, chunk] = chunks_[next_];
        const std::size_t n = std::min(buffer.size(), chunk.size());
        std::memcpy(buffer.data(), chunk.data(), n);
        chunk.erase(0, n);
        const platform::OutputStream from = stream;
        if (chunk.empty()) ++next_;
        return platform::OutputChunk{from, n};
    }

    platform::ChildExit wait() override {
        ++waits;
        return exit_;
    }

private:
    std::vector<Chunk> chunks_;
    std::size_t next_ = 0;
    platform::ChildExit exit_;
};

} // namespace quorlith::testing
