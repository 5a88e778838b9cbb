// Runs the built program as a child process, without a display, so the window cannot open and
// only start-up up to the window shell is exercised.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorlith {
namespace {

namespace fs = std::filesystem;

struct ChildRun {
    int status = -1; // exit status, -1 when not exited normally
    // The child's standard output and error, read back from files.
    std::string out, err;
};

std::string slurp(const fs::path& p) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quorlith run XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is passed as a
        // mutable buffer.
        dir_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the program in the temporary directory with exactly `env` (no display).
    ChildRun run(std::vector<std::string> args, std::vector<std::string> env = {}) {
        // posix_spawn takes argv[0] as a path and does not search PATH, so the PATH given here
        // only reaches the child.
        args.insert(args.begin(), QUORLITH_BINARY);
        env.push_back("PATH=/usr/bin:/bin");
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        // The pointers refer to the strings in args and env, which stay alive until this function
        // returns.
        for (auto& e : env) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input is empty, and both output files are truncated on every run.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Running in dir_ puts the program's relative log file where log_file() expects it.
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ChildRun result;
        // A failed spawn returns status -1 with empty output.
        if (rc != 0) return result;
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by a signal also reports -1.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = slurp(out);
        result.err = slurp(err);
        fs::remove(out);
        // The output files are deleted so the next run starts without them.
        fs::remove(err);
        return result;
    }
    fs::path log_file() const { return dir_ / "quorlith_software.log"; }

    fs::path dir_;
};

TEST_F(Program, WithoutADisplayTheShellFailsThroughTheCrashPath) {
    const ChildRun r = run({"-l"}, {"LANG=en_GB.UTF-8"});
    // 101 is the exit status of the crash path; with -l the log file gets the error line but no
    // debug lines.
    EXPECT_EQ(r.status, 101);
    EXPECT_NE(r.err.find("[ERROR] Error running app: "), std::string::npos) << r.err;
    const std::string log = slurp(log_file());
    EXPECT_NE(log.find("[ERROR] Error running app: "), std::string::npos) << log;
    EXPECT_EQ(log.find("[DEBUG]"), std::string::npos) << log;
}

TEST_F(Program, CountedVerbosityReachesTheSinks) {
    // -vv: console Trace; file level Off, yet the file is created (empty).
    ChildRun r = run({"-vv"}, {"LANG=en_GB.UTF-8"});
    EXPECT_EQ(r.status, 101);
    EXPECT_NE(r.out.find("[DEBUG] (1) quorlith: Interface language en\n"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(log_file()));
    EXPECT_EQ(fs::file_size(log_file()), 0u);

    // DISK_LOG_VERBOSITY=2 alone gives Debug in the file; with -l the variable is ignored.
    r = run({}, {"LANG=en_GB.UTF-8", "DISK_LOG_VERBOSITY=2"});
    // With no arguments, the variable alone brings debug lines into the file but none to standard
    // output.
    EXPECT_NE(slurp(log_file()).find("[DEBUG] (1) quorlith: Interface language en\n"), std::string::npos);
    EXPECT_EQ(r.out.find("[DEBUG]"), std::string::npos) << r.out;
    r = run({"-l"}, {"LANG=en_GB.UTF-8", "DISK_LOG_VERBOSITY=2"});
    EXPECT_EQ(slurp(log_file()).find("[DEBUG]"), std::string::npos);
    EXPECT_NE(slurp(log_file()).find("[ERROR]"), std::string::npos);
}

TEST_F(Program, SilentLeavesAnExistingLogFileUntouched) {
    // Two ways to ask for silence: the -s flag with -lll, or SILENT=true with a disk verbosity.
    for (const auto& [args, env] : std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>{
             {{"-s", "-lll"}, {}}, {{}, {"SILENT=true", "DISK_LOG_VERBOSITY=3"}}}) {
        { std::ofstream(log_file()) << "from before\n"; }
        const ChildRun r = run(args, env);
        EXPECT_EQ(r.status, 101);
        EXPECT_EQ(slurp(log_file()), "from before\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Program, BadArgumentsEndBeforeLoggingStarts) {
    struct Case {
        std::vector<std::string> args, env;
        std::string in_message;
    };
    const Case cases[] = {
        {{"-x"}, {}, "-x"},
        {{"--help"}, {}, "--help"},
        {{}, {"SILENT=yes"}, "SILENT"},
        {{}, {"TERMINAL_LOG_VERBOSITY=256"}, "TERMINAL_LOG_VERBOSITY"},
        {{}, {"DISK_LOG_VERBOSITY=many"}, "DISK_LOG_VERBOSITY"},
    };
    for (const auto& c : cases) {
        const ChildRun r = run(c.args, c.env);
        // Every bad flag or environment value, --help included, exits with 2, names the offending
        // item on standard error, and never creates the log file.
        EXPECT_EQ(r.status, 2) << c.in_message;
        EXPECT_NE(r.err.find(c.in_message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(log_file())) << c.in_message;
    }
}

} // namespace
} // namespace quorlith
