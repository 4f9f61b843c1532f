/*
 * Runs posted jobs on detached threads that share one queue, one mutex and the counts of threads
 * and idle workers. The destructor lets queued jobs finish and waits for the last thread.
 */
#include "src/shell/pool.hpp"

#include <thread>

namespace brevane::shell {

Pool::Pool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

Pool::~Pool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    // Detached threads cannot be joined, so the count tells when none uses this object any more.
    gone_.wait(lock, [this] { return threads_ == 0; });
}

void Pool::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ == 0 && threads_ < max_threads_) {
        ++threads_;
        std::thread([this] { work(); }).detach();
    } else {
        wake_.notify_one();
    }
}

void Pool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) break;  // stopping with nothing left
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        // Unlocked while the job runs, so others can post, the job included.
        lock.unlock();
        job();
        lock.lock();
    }
    --threads_;
    gone_.notify_all();
}

}  // namespace brevane::shell
