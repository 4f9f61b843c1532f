// The greeting budget: a connection that has not signed in gets one span of time for
// its TLS handshake, Hello, Greeting and answer together, and a much shorter one for
// its first byte. Socket time-outs bound each read, not the sum, so a peer dripping one
// byte at a time is cut off here instead. The slots are few and shared, so each source
// address holds only some of them, and a newcomer takes the place of the oldest
// greeting that has not yet sent its Greeting: idle connections cannot keep a real desk
// out however many of them there are.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace brevane::share::server {

class GreetingWatch {
public:
    using Instant = std::chrono::steady_clock::time_point;

    // Why a watched socket was shut.
    enum class Ending { None, FirstByte, Budget, Replaced, Closed };

    struct Budgets {
        std::chrono::milliseconds first_byte;
        std::chrono::milliseconds whole;
    };
    struct Limits {
        std::size_t total;
        std::size_t per_source;
    };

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
        // The peer sent its first byte: the whole budget applies from now on.
        void stirred();
        // The Greeting has arrived: the slot is no longer given to a newcomer.
        void heard();
        // Why the socket was shut (None while it is not).
        Ending ending() const;
        bool expired() const { return ending() != Ending::None; }

    private:
        friend class GreetingWatch;
        Ticket(GreetingWatch* watch, std::uint64_t id) : watch_(watch), id_(id) {}
        GreetingWatch* watch_;
        std::uint64_t id_;
    };

    // Watches the socket of a connection from `source` accepted at `now`. When the
    // source or the table is full, the oldest greeting still without its Greeting
    // (from that source, or from any) is shut to make room. None when no slot can be
    // freed, or after close_all().
    std::optional<Ticket> enter(int fd, std::string source, Instant now, Budgets budgets, Limits limits);
    // Shuts every watched socket now and refuses any further one.
    void close_all();
    std::size_t watched() const;

private:
    struct Entry {
        int fd;
        std::string source;
        Instant whole_deadline;
        Instant deadline;  // the first-byte deadline until the peer stirs
        bool heard = false;
        Ending ending = Ending::None;
    };
    void run();
    void leave(std::uint64_t id);
    void stirred(std::uint64_t id);
    void heard(std::uint64_t id);
    Ending ending(std::uint64_t id) const;
    // Under mutex_: shuts the entry's socket for `why`.
    void shut(Entry& e, Ending why);
    // Under mutex_: the oldest live entry without its Greeting, of `source` or of any.
    Entry* oldest_silent(const std::string* source);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, Entry> entries_;  // ids rise with time: oldest first
    std::uint64_t next_ = 1;
    std::size_t live_ = 0;  // entries not yet shut
    bool closed_ = false;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace brevane::share::server
