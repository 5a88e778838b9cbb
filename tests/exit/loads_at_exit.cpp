// A program that begins loads of a project folder another process holds and returns from main
// while they wait, as a test or a tool does without a word about them. Built with
// ThreadSanitizer (tests/CMakeLists.txt): a load's worker that still takes or leaves the
// process's table of held folder locks once exit() has destroyed it is reported, and the
// program then ends with the sanitizer's status. An end that waits more than 5 s for the
// cancelled loads ends with status 3.
//
//   quorlith_loads_at_exit [LOADS]    prints "waiting N" once every load waits, then returns

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "appstate/app_state.h"
#include "controllers/project_import_export_controller.h"
#include "platform/folder_lock.h"

namespace {

namespace fs = std::filesystem;

// Never destroyed: used after every static is gone. The threads are those before the loads:
// main's and the sanitizer's.
const fs::path* g_scratch = nullptr;
const std::set<std::string>* g_own_threads = nullptr;
const std::chrono::steady_clock::time_point* g_returned = nullptr; // from main

std::set<std::string> threads_of_this_process() {
    std::set<std::string> tasks;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
        tasks.insert(it->path().filename().string());
    return tasks;
}

// Runs after every static of the program is destroyed (registered before the first of them is
// made). A larger program's statics take longer to go than this one's: waiting here until the
// loads' threads have ended lets a worker that outlived the statics touch them every time rather
// than now and then.
void after_the_statics() {
    // The cancelled waits end within milliseconds: the end of the program waits no longer.
    const auto exit_took =
        std::chrono::steady_clock::now() - (g_returned ? *g_returned : std::chrono::steady_clock::now());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_own_threads && threads_of_this_process() != *g_own_threads && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::error_code ignored;
    if (g_scratch) fs::remove_all(*g_scratch, ignored);
    if (exit_took > std::chrono::seconds(5)) {
        std::fprintf(stderr, "the end of the program waited %lld ms for the loads\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(exit_took).count()));
        std::fflush(stderr);
        std::_Exit(3);
    }
}

[[gnu::constructor(101)]] void wait_after_the_statics() { std::atexit(after_the_statics); }

// A process that holds the folder's lock as a save of another program does, until this one ends
// (its end closes the pipe the holder reads).
bool hold_elsewhere(const fs::path& folder) {
    int ready[2], life[2];
    if (::pipe(ready) != 0 || ::pipe(life) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::close(ready[0]);
        ::close(life[1]);
        const int fd = ::open((folder / std::string(quorlith::platform::kFolderLockName)).c_str(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        if (::write(ready[1], "x", 1) != 1) ::_exit(1);
        char c;
        while (::read(life[0], &c, 1) > 0) {}
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(life[0]);
    ::fcntl(life[1], F_SETFD, FD_CLOEXEC);
    char c;
    const bool held = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    return held;
}

} // namespace

int main(int argc, char** argv) {
    using namespace quorlith;
    const int loads = argc > 1 ? std::atoi(argv[1]) : 4;
    const char* tmp = std::getenv("TMPDIR");
    std::string scratch = (fs::path(tmp && *tmp ? tmp : "/tmp") / "quorlith loads at exit XXXXXX").string();
    if (!::mkdtemp(scratch.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    g_scratch = new fs::path(scratch);
    const fs::path folder = *g_scratch / "project";
    fs::create_directories(folder);
    // Only looked for before the lock is waited for.
    std::FILE* project = std::fopen((folder / "project.toml").c_str(), "w");
    if (!project || std::fclose(project) != 0 || !hold_elsewhere(folder)) {
        std::fprintf(stderr, "the folder could not be made and held by another process\n");
        return 2;
    }

    // The sanitizer starts a thread of its own with the first other thread.
    std::thread([] {}).join();
    g_own_threads = new std::set<std::string>(threads_of_this_process());

    AppState state;
    std::vector<std::unique_ptr<ProjectLoad>> begun;
    for (int i = 0; i < loads; ++i) begun.push_back(ProjectLoad::begin(state, folder));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (auto& load : begun) {
        while (load->poll() != ProjectLoad::Status::Waiting) {
            if (!ProjectLoad::running(load->status()) || std::chrono::steady_clock::now() > end) {
                std::fprintf(stderr, "a load did not wait for the folder: %s\n", load->error().c_str());
                return 2;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::printf("waiting %d\n", loads);
    // The loads are cancelled as they go, and main returns.
    g_returned = new std::chrono::steady_clock::time_point(std::chrono::steady_clock::now());
    return 0;
}
