// The greeting budget: a connection that has not signed in gets one span of time for
// its TLS handshake, Hello, Greeting and answer together. Socket time-outs bound each
// read, not the sum, so a peer dripping one byte at a time is cut off here instead.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace brevane::share::server {

class GreetingWatch {
public:
    using Instant = std::chrono::steady_clock::time_point;

    GreetingWatch();
    ~GreetingWatch();
    GreetingWatch(const GreetingWatch&) = delete;
    GreetingWatch& operator=(const GreetingWatch&) = delete;

    // A watched connection; leaving the watch (or dropping the ticket) stops the
    // clock. Must go before the socket is closed.
    class Ticket {
    public:
        Ticket(Ticket&& other) noexcept : watch_(other.watch_), id_(other.id_) { other.watch_ = nullptr; }
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket() { leave(); }
        void leave();
        // Whether the budget ran out (or the server stopped) and the socket was shut.
        bool expired() const;

    private:
        friend class GreetingWatch;
        Ticket(GreetingWatch* watch, std::uint64_t id) : watch_(watch), id_(id) {}
        GreetingWatch* watch_;
        std::uint64_t id_;
    };

    // Watches the socket until `deadline`, then shuts it both ways. None when `limit`
    // greetings are already watched, or after close_all().
    std::optional<Ticket> enter(int fd, Instant deadline, std::size_t limit);
    // Shuts every watched socket now and refuses any further one.
    void close_all();
    std::size_t watched() const;

private:
    struct Entry {
        int fd;
        Instant deadline;
        bool expired = false;
    };
    void run();
    void leave(std::uint64_t id);
    bool expired(std::uint64_t id) const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t next_ = 1;
    std::size_t live_ = 0;  // entries not yet expired
    bool closed_ = false;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace brevane::share::server
