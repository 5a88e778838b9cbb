#pragma once
// Worker threads that the process waits for before its statics are destroyed.
//
// A worker whose owner has gone (a load that was cancelled, a save that runs on) still takes
// and leaves process-wide tables, such as the folder locks this process holds. Detached, it
// would do so while exit() destroys those tables under it. Here every such thread is joined
// at exit, before any static that existed when the first of them started is destroyed, also
// when a program returns from main without a word about them. Statics that a worker itself
// brings into being later are destroyed before that join: they must never be destroyed.

#include <functional>

namespace quorlith {

// Runs `work` on a thread of its own. When the process ends (main returns or exit() is
// called) `stop` is called, from the thread that ends it, to ask a worker still running to end
// soon, and the worker is then waited for. Threads that ended are joined as new ones start.
// Throws std::system_error when no thread can be started.
void start_owned_thread(std::function<void()> work, std::function<void()> stop = {});

} // namespace quorlith
