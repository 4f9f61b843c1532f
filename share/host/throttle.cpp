/*
 * Turns repeated failed sign-ins into timed locks, one entry per normalised login. failed() raises
 * the count and sets the lock's end on the steady clock, locked_for() compares that end with now,
 * and succeeded() erases the entry. An expired lock keeps its count, so the next failure locks for
 * longer.
 */
#include "share/host/throttle.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace brevane::share {

std::string throttle_key(std::string_view login) { return text::to_lower(text::trim(login)); }

std::chrono::seconds lock_after(std::uint32_t count) {
    if (count < 3) return std::chrono::seconds(0);
    // Capping the power keeps the shift within 64 bits at high counts. Counts 3, 4, 7 and 8 give
    // 1, 2, 16 and 30 seconds, the last cut from 32.
    const std::uint32_t power = std::min<std::uint32_t>(count - 3, 16);
    return std::chrono::seconds(std::min<std::uint64_t>(std::uint64_t{1} << power, 30));
}

std::optional<std::uint64_t> SignInThrottle::locked_for(std::string_view login) const {
    const std::string key = throttle_key(login);
    const auto now = clock_.steady();
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end() || it->second.locked_until <= now) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(it->second.locked_until - now).count();
    // The cast drops fractions, so 0.4 s left would otherwise read as 0.
    return std::max<std::uint64_t>(static_cast<std::uint64_t>(left), 1);
}

void SignInThrottle::failed(std::string_view login) {
    const std::string key = throttle_key(login);
    const auto now = clock_.steady();
    std::lock_guard lock(mutex_);
    Failures& f = entries_[key];
    if (f.count < UINT32_MAX) ++f.count;
    f.locked_until = now + lock_after(f.count);
}

void SignInThrottle::succeeded(std::string_view login) {
    const std::string key = throttle_key(login);
    std::lock_guard lock(mutex_);
    entries_.erase(key);
}

}  // namespace brevane::share
