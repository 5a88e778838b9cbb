#include "util/owned_threads.h"

#include <unistd.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace quorlith {
namespace {

class OwnedThreads {
public:
    OwnedThreads() = default;
    OwnedThreads(const OwnedThreads&) = delete;
    OwnedThreads& operator=(const OwnedThreads&) = delete;

    // Joins at exit. Built at the first start, after every static of the program's own files
    // and every one used before, so it is destroyed before them.
    ~OwnedThreads() {
        std::list<Entry> all;
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            all.swap(entries_);
        }
        for (Entry& entry : all)
            if (entry.process == ::getpid() && entry.stop) entry.stop();
        for (Entry& entry : all) {
            // A child of fork() has none of its parent's threads to wait for; a worker that
            // ends the process cannot wait for itself. Neither may end std::thread's way.
            if (entry.process != ::getpid() || entry.thread.get_id() == std::this_thread::get_id())
                (void)new std::thread(std::move(entry.thread));
            else
                entry.thread.join();
        }
    }

    void start(std::function<void()> work, std::function<void()> stop) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([work = std::move(work), done] {
            // The flag is the last thing the worker touches of ours.
            struct Done {
                std::atomic<bool>& flag;
                ~Done() { flag.store(true); }
            } const mark{*done};
            work();
        });
        std::list<Entry> ended;
        bool closing = false;
        {
            std::lock_guard lock(mutex_);
            closing = closing_;
            for (auto it = entries_.begin(); !closing && it != entries_.end();) {
                const auto next = std::next(it);
                if (it->done->load() && it->process == ::getpid()) ended.splice(ended.end(), entries_, it);
                it = next;
            }
            if (!closing) entries_.push_back(Entry{std::move(thread), std::move(done), std::move(stop), ::getpid()});
        }
        // Started by another static's destructor: nothing is left to wait for it later.
        if (closing) thread.join();
        for (Entry& entry : ended) entry.thread.join();
    }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
        std::function<void()> stop;
        pid_t process; // that started it
    };
    std::mutex mutex_;
    std::list<Entry> entries_;
    bool closing_ = false;
};

OwnedThreads& owned_threads() {
    static OwnedThreads threads;
    return threads;
}

} // namespace

void start_owned_thread(std::function<void()> work, std::function<void()> stop) {
    owned_threads().start(std::move(work), std::move(stop));
}

} // namespace quorlith
