/*
 * Ends connections that take too long over their greeting. enter puts a socket in a table and
 * returns a Ticket, through which the connection reports its progress; one thread sleeps until the
 * nearest deadline and shuts the sockets whose time is up. The table, the live count and both
 * flags are guarded by mutex_. A shut entry stays in the table until its ticket leaves, so the
 * connection can still ask why it was ended.
 */
#include "share/host/greeting_watch.hpp"

#include <sys/socket.h>

#include <algorithm>

namespace brevane::share::server {

GreetingWatch::GreetingWatch() : thread_([this] { run(); }) {}

// The flag is set under the mutex so the thread cannot miss it between its test and its wait.
// Tickets hold a bare pointer to the watch and must be gone by now.
GreetingWatch::~GreetingWatch() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

// Shutting down wakes a blocked read but leaves the descriptor open, for the connection to close.
// Pass live entries only, or live_ is lowered twice.
void GreetingWatch::shut(Entry& e, Ending why) {
    e.ending = why;
    --live_;
    ::shutdown(e.fd, SHUT_RDWR);
}

GreetingWatch::Entry* GreetingWatch::oldest_silent(const std::string* source) {
    for (auto& [id, e] : entries_) {
        if (e.ending != Ending::None || e.heard) continue;
        if (source && e.source != *source) continue;
        return &e;
    }
    return nullptr;
}

std::optional<GreetingWatch::Ticket> GreetingWatch::enter(int fd, std::string source, Instant now, Budgets budgets,
                                                          Limits limits) {
    std::lock_guard lock(mutex_);
    if (closed_ || limits.total == 0 || limits.per_source == 0) return std::nullopt;
    const std::size_t from_source =
        static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const auto& kv) {
            return kv.second.ending == Ending::None && kv.second.source == source;
        }));
    // A full source gives up a slot of its own, even when another source has an older silent
    // greeting. With per_source at 2 and both greetings heard, a third is turned away.
    if (from_source >= limits.per_source) {
        Entry* old = oldest_silent(&source);
        if (!old) return std::nullopt;
        shut(*old, Ending::Replaced);
    } else if (live_ >= limits.total) {
        Entry* old = oldest_silent(nullptr);
        if (!old) return std::nullopt;
        shut(*old, Ending::Replaced);
    }
    const std::uint64_t id = next_++;
    const Instant whole = now + budgets.whole;
    // The first deadline is capped by the whole one: budgets of 2 s and 10 s start at now + 2 s,
    // budgets of 12 s and 10 s at now + 10 s.
    entries_.emplace(id, Entry{fd, std::move(source), whole, std::min(whole, now + budgets.first_byte)});
    ++live_;
    changed_.notify_all();
    return Ticket(this, id);
}

void GreetingWatch::close_all() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& [id, e] : entries_)
        if (e.ending == Ending::None) shut(e, Ending::Closed);
}

std::size_t GreetingWatch::watched() const {
    std::lock_guard lock(mutex_);
    return live_;
}

void GreetingWatch::leave(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    if (it->second.ending == Ending::None) --live_;
    entries_.erase(it);
}

void GreetingWatch::stirred(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.ending != Ending::None) return;
    it->second.deadline = it->second.whole_deadline;
    changed_.notify_all();
}

void GreetingWatch::heard(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it != entries_.end()) it->second.heard = true;
}

GreetingWatch::Ending GreetingWatch::ending(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    return it == entries_.end() ? Ending::None : it->second.ending;
}

void GreetingWatch::run() {
    std::unique_lock lock(mutex_);
    while (!ending_) {
        std::optional<Instant> next;
        const Instant now = std::chrono::steady_clock::now();
        for (auto& [id, e] : entries_) {
            if (e.ending != Ending::None) continue;
            if (e.deadline <= now) {
                // stirred() makes the two deadlines equal, so one still short of the whole means
                // no first byte was reported.
                shut(e, e.deadline < e.whole_deadline ? Ending::FirstByte : Ending::Budget);
            } else if (!next || e.deadline < *next) {
                next = e.deadline;
            }
        }
        // Waiting releases the mutex, and each wake scans the table afresh, so a spurious one does
        // no harm.
        if (next) changed_.wait_until(lock, *next);
        else changed_.wait(lock);
    }
}

void GreetingWatch::Ticket::leave() {
    if (!watch_) return;
    watch_->leave(id_);
    watch_ = nullptr;
}

void GreetingWatch::Ticket::stirred() {
    if (watch_) watch_->stirred(id_);
}

void GreetingWatch::Ticket::heard() {
    if (watch_) watch_->heard(id_);
}

GreetingWatch::Ending GreetingWatch::Ticket::ending() const {
    return watch_ ? watch_->ending(id_) : Ending::None;
}

}  // namespace brevane::share::server
