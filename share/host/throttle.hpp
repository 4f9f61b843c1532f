// The sign-in throttle: failed sign-ins per login lock that login for a while.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/clock.hpp"

namespace brevane::share {

// Trimmed and lower-cased, so every spelling the office book takes for one login
// (padding, letter case) counts against one entry.
std::string throttle_key(std::string_view login);

// How long a login stays locked after its `count`-th failure in a row.
std::chrono::seconds lock_after(std::uint32_t count);

class SignInThrottle {
public:
    explicit SignInThrottle(const clock::Clock& clock) : clock_(clock) {}

    // Whole seconds left (at least 1) while the login is locked; none when it is free.
    std::optional<std::uint64_t> locked_for(std::string_view login) const;
    void failed(std::string_view login);
    void succeeded(std::string_view login);

private:
    struct Failures {
        std::uint32_t count = 0;
        std::chrono::steady_clock::time_point locked_until;
    };
    const clock::Clock& clock_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Failures> entries_;
};

}  // namespace brevane::share
