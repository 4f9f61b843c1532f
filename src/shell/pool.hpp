// The pool that runs task and blocking commands off the user-interface thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace brevane::shell {

// Threads are started on demand up to a ceiling, so a command that waits (a portal
// dialog, a long conversion) does not hold up the others.
class Pool {
public:
    explicit Pool(std::size_t max_threads = 64);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void post(std::function<void()> job);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t max_threads_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::condition_variable gone_;
};

}  // namespace brevane::shell
