/*
 * Formats wall-clock times as UTC text and supplies times and delays that are either real or
 * controlled by hand. Code that takes a Clock gets the shared real one or a ManualClock, whose two
 * times are guarded by one mutex. Pause sleeps unless a replacement wait has been set.
 */
#include "base/clock.hpp"

#include <thread>

#include <cstdio>

namespace brevane::clock {

using SysClock = std::chrono::system_clock;

namespace {

// Splits t, floored to whole milliseconds, into date, time of day and milliseconds.
std::string format(SysClock::time_point t, bool with_millis) {
    using namespace std::chrono;
    // Uses floor and not a plain cast, so that times before 1970 go to the earlier millisecond and
    // day: -1 ms becomes day -1 with 86399999 ms left, which prints as 1969-12-31T23:59:59.999Z.
    const auto ms = floor<milliseconds>(t.time_since_epoch());
    const auto day = floor<days>(ms);
    const year_month_day date{sys_days{day}};
    const hh_mm_ss tod{ms - day};
    char buf[40];
    if (with_millis) {
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                      static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                      static_cast<int>(tod.seconds().count()), static_cast<int>(tod.subseconds().count()));
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                      static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                      static_cast<int>(tod.seconds().count()));
    }
    return buf;
}

class RealClock final : public Clock {
public:
    SysClock::time_point now() const override { return SysClock::now(); }
    std::chrono::steady_clock::time_point steady() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

std::string rfc3339_seconds(SysClock::time_point t) { return format(t, false); }

std::string rfc3339_millis(SysClock::time_point t) { return format(t, true); }

std::uint64_t millis_since_start() {
    // Set once, by the first caller, and before the second reading is taken, so the difference
    // cannot be negative.
    static const auto start = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

const Clock& system_clock() {
    static const RealClock real;
    return real;
}

SysClock::time_point ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::chrono::steady_clock::time_point ManualClock::steady() const {
    std::lock_guard lock(mutex_);
    return steady_;
}

void ManualClock::set(SysClock::time_point t) {
    std::lock_guard lock(mutex_);
    now_ = t;
}

void ManualClock::advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    // Both times move under one lock, but now() and steady() lock separately, so an advance can
    // fall between two such calls.
    now_ += std::chrono::duration_cast<SysClock::duration>(d);
    steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}


void Pause::replace(Wait wait) {
    std::lock_guard lock(mutex_);
    wait_ = std::move(wait);
}

void Pause::operator()(std::chrono::milliseconds delay) const {
    Wait w;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the lock is released before the wait: a long delay then does not block
        // replace(), and the wait may itself call replace() without a deadlock.
        w = wait_;
    }
    if (w) {
        w(delay);
    } else {
        std::this_thread::sleep_for(delay);
    }
}

}  // namespace brevane::clock
