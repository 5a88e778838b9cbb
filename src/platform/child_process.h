#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorlith::platform {

// Child processes, always started by posix_spawn with an argument vector: never a shell.

// How a child ended: its exit code, or the signal that killed it.
struct ChildExit {
    std::optional<int> code;
    std::optional<int> signal;
    bool success() const { return code == 0; }
};

// Where a child's standard error goes.
enum class ErrorStream : std::uint8_t {
    Shared, // our own standard error
    Merged, // the pipe of its standard output
    Piped,  // a pipe of its own, read with read_either
};

enum class OutputStream : std::uint8_t { Output, Error };

struct OutputChunk {
    OutputStream stream = OutputStream::Output;
    std::size_t size = 0; // 0 once every piped stream is closed
};

// A running child process whose standard output is piped to us. Standard input
// reads /dev/null; standard error goes where the spawn said.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    // Waits until output is there. Bytes read; 0 once the child closed its output;
    // none after a read error.
    virtual std::optional<std::size_t> read_output(std::span<char> buffer) = 0;
    // Waits until either piped stream has bytes and reads from one of them; a stream the
    // child closed is passed over from then on. None after a read error.
    virtual std::optional<OutputChunk> read_either(std::span<char> buffer) {
        const auto n = read_output(buffer);
        if (!n) return std::nullopt;
        return OutputChunk{OutputStream::Output, *n};
    }
    // Waits for the child to end and reaps it.
    virtual ChildExit wait() = 0;
    // Like read_output, but none once the deadline has passed without output.
    virtual std::optional<std::size_t> read_output_until(std::span<char> buffer,
                                                         std::chrono::steady_clock::time_point deadline) {
        (void)deadline;
        return read_output(buffer);
    }
    // Ends a child that has not been reaped yet at once; wait() then reaps it.
    virtual void kill() {}
    // The child's process id until it is reaped; none then, and for a child that is no process.
    virtual std::optional<pid_t> id() { return std::nullopt; }
};

struct SpawnError {
    std::string text;
};

// Starts `program` (an absolute path; no PATH lookup and no shell) with exactly
// these arguments after argv[0]. Every descriptor but the three standard ones
// stays closed in the child. The child gets `environment` ("NAME=value" entries) when
// given, else our own.
std::variant<std::unique_ptr<ChildProcess>, SpawnError>
spawn_with_piped_output(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                        ErrorStream error = ErrorStream::Shared,
                        const std::optional<std::vector<std::string>>& environment = std::nullopt);

struct SpawnedProcess {
    pid_t pid = -1;
    std::string error; // why it could not start; empty on success
    bool started() const { return pid > 0; }
};

// Starts argv[0], looked up in PATH, with exactly these arguments and standard input,
// output and error on /dev/null. No shell is involved, so no argument is ever interpreted.
// The child gets `environment` ("NAME=value" entries) when given, else our own.
SpawnedProcess spawn_without_stdio(const std::vector<std::string>& argv,
                                   const std::optional<std::vector<std::string>>& environment = std::nullopt);

// Our own environment, "NAME=value" entries.
std::vector<std::string> process_environment();

// Blocks until the child ends; its exit code, or none when it was killed by a signal.
std::optional<int> wait_for_exit(pid_t pid);

// Does not wait: a detached thread reaps the child so it leaves no zombie behind.
void release_child(pid_t pid);

// The absolute path of an executable found in the directories of PATH.
std::optional<std::filesystem::path> find_program(std::string_view name);

} // namespace quorlith::platform
