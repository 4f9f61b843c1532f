/*
 * Checks how repeated failed sign-ins lock a login for a growing time. A manual clock drives the
 * throttle, so lock ends are reached by advancing it, and the count lives on in the throttle until
 * a success clears it.
 */
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "share/host/throttle.hpp"

namespace {

using namespace brevane::share;
using namespace std::chrono_literals;

TEST(SignInThrottle, LockTimesByFailureCount) {
    // The time doubles from the third failure: 1, 2, 4, 8, 16. The eighth would give 32 and is
    // capped at 30, and the largest count must not overflow the doubling.
    const std::vector<std::pair<std::uint32_t, std::int64_t>> table = {
        {1, 0}, {2, 0}, {3, 1}, {4, 2}, {5, 4}, {6, 8}, {7, 16}, {8, 30}, {9, 30}, {20, 30}, {UINT32_MAX, 30},
    };
    for (const auto& [count, seconds] : table) EXPECT_EQ(lock_after(count).count(), seconds) << count;
}

TEST(SignInThrottle, CountsFailuresAndReportsWholeSecondsLeft) {
    brevane::clock::ManualClock clock;
    SignInThrottle t(clock);
    EXPECT_EQ(t.locked_for("ada"), std::nullopt);
    t.failed("ada");
    t.failed("ada");
    EXPECT_EQ(t.locked_for("ada"), std::nullopt);
    t.failed("ada");  // third: 1 second
    EXPECT_EQ(t.locked_for("ada"), 1u);
    clock.advance(600ms);
    EXPECT_EQ(t.locked_for("ada"), 1u);  // 0.4 s left still says 1
    clock.advance(400ms);
    EXPECT_EQ(t.locked_for("ada"), std::nullopt);
    // The lock has run out but the count is still 3, so five more make eight.
    for (int i = 0; i < 5; ++i) t.failed("ada");  // eighth failure: 30 seconds
    clock.advance(100ms);
    // Seconds left are rounded down, but to no less than 1 while locked.
    EXPECT_EQ(t.locked_for("ada"), 29u);  // 29.9 s left says 29
    // Asking while locked does not count as a failure.
    for (int i = 0; i < 3; ++i) (void)t.locked_for("ada");
    clock.advance(30s);
    EXPECT_EQ(t.locked_for("ada"), std::nullopt);
    t.succeeded("ada");
    // Had the count been kept, this ninth failure would lock for 30 seconds.
    t.failed("ada");
    EXPECT_EQ(t.locked_for("ada"), std::nullopt);  // the count started again
}

TEST(SignInThrottle, SpellingsOfOneLoginShareAnEntry) {
    brevane::clock::ManualClock clock;
    SignInThrottle t(clock);
    t.failed("Ada");
    t.failed(" ada ");
    t.failed("ADA\t");
    // The three spellings must add up to three failures, the first count that locks.
    EXPECT_EQ(t.locked_for("ada"), 1u);
    EXPECT_EQ(t.locked_for("  ADA"), 1u);
    EXPECT_EQ(t.locked_for("bob"), std::nullopt);
    // Folding case has to work beyond ASCII too.
    EXPECT_EQ(throttle_key(" \u00c9mile "), "\u00e9mile");
    t.succeeded("  Ada");
    EXPECT_EQ(t.locked_for("ada"), std::nullopt);
}

}  // namespace
