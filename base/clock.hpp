#pragma once

#include <functional>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace brevane::clock {

// UTC RFC 3339 with whole seconds and "Z", the fraction dropped (towards the earlier time):
// 2025-03-04T05:06:07Z.
std::string rfc3339_seconds(std::chrono::system_clock::time_point t);

// UTC RFC 3339 with milliseconds (dropped likewise) and "Z": 2025-03-01T08:15:30.250Z.
std::string rfc3339_millis(std::chrono::system_clock::time_point t);

// Milliseconds on the monotonic clock since the first call in the process.
std::uint64_t millis_since_start();

// The time as code that judges leases and time-outs sees it; tests hand in a ManualClock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
    virtual std::chrono::steady_clock::time_point steady() const = 0;
};

// The real clocks.
const Clock& system_clock();

// A clock that moves only when told to. Thread-safe.
class ManualClock : public Clock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{})
        : now_(start) {}

    std::chrono::system_clock::time_point now() const override;
    std::chrono::steady_clock::time_point steady() const override;

    // Sets the wall-clock time only; the monotonic time is left as it is.
    void set(std::chrono::system_clock::time_point t);
    // Moves both the wall-clock and the monotonic time forward by d.
    void advance(std::chrono::nanoseconds d);

private:
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point now_;
    std::chrono::steady_clock::time_point steady_{};
};


// A pause that tests can replace, so that no test waits for a real retry or clean-up
// delay. Empty: a real sleep. Thread-safe.
class Pause {
public:
    using Wait = std::function<void(std::chrono::milliseconds)>;
    void replace(Wait wait);
    void operator()(std::chrono::milliseconds delay) const;

private:
    mutable std::mutex mutex_;
    Wait wait_;
};

}  // namespace brevane::clock
