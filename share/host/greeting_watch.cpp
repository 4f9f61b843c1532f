#include "share/host/greeting_watch.hpp"

#include <sys/socket.h>

namespace brevane::share::server {

GreetingWatch::GreetingWatch() : thread_([this] { run(); }) {}

GreetingWatch::~GreetingWatch() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

std::optional<GreetingWatch::Ticket> GreetingWatch::enter(int fd, Instant deadline, std::size_t limit) {
    std::lock_guard lock(mutex_);
    if (closed_ || live_ >= limit) return std::nullopt;
    const std::uint64_t id = next_++;
    entries_.emplace(id, Entry{fd, deadline});
    ++live_;
    changed_.notify_all();
    return Ticket(this, id);
}

void GreetingWatch::close_all() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& [id, e] : entries_) {
        if (e.expired) continue;
        e.expired = true;
        --live_;
        ::shutdown(e.fd, SHUT_RDWR);
    }
}

std::size_t GreetingWatch::watched() const {
    std::lock_guard lock(mutex_);
    return live_;
}

void GreetingWatch::leave(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    if (!it->second.expired) --live_;
    entries_.erase(it);
}

bool GreetingWatch::expired(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    return it != entries_.end() && it->second.expired;
}

void GreetingWatch::run() {
    std::unique_lock lock(mutex_);
    while (!ending_) {
        std::optional<Instant> next;
        const Instant now = std::chrono::steady_clock::now();
        for (auto& [id, e] : entries_) {
            if (e.expired) continue;
            if (e.deadline <= now) {
                e.expired = true;
                --live_;
                ::shutdown(e.fd, SHUT_RDWR);
            } else if (!next || e.deadline < *next) {
                next = e.deadline;
            }
        }
        if (next) changed_.wait_until(lock, *next);
        else changed_.wait(lock);
    }
}

void GreetingWatch::Ticket::leave() {
    if (!watch_) return;
    watch_->leave(id_);
    watch_ = nullptr;
}

bool GreetingWatch::Ticket::expired() const { return watch_ && watch_->expired(id_); }

}  // namespace brevane::share::server
