/*
 * Checks identifier format and uniqueness, random filling, RFC 3339 text and clock behaviour. The
 * random tests can only rest on odds, so they draw enough samples that a chance failure is
 * negligible. The formatting test runs fixed instants through both precisions, so one table row
 * pins the seconds and milliseconds text together. The manual clock test is one running sequence:
 * each step's expected steady reading builds on the advances before it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/random.hpp"
#include "base/uuid.hpp"

namespace brevane {
namespace {

using namespace std::chrono;

TEST(Uuid, V4IsLowercaseHyphenatedWithVersionAndVariant) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = uuid::v4();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t k = 0; k < id.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                EXPECT_EQ(id[k], '-') << id;
            } else {
                EXPECT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f')) << id;
            }
        }
        EXPECT_EQ(id[14], '4') << id;
        // The variant occupies the top two bits of this digit, fixed at binary 10, which leaves
        // 1000 to 1011, or 8 to b.
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    // A set drops duplicates, so a repeated id would leave fewer than 200 entries.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Random, FillsEveryByte) {
    // 4096 random bytes all zero, or any byte value missing from four such fills, is not chance.
    std::vector<std::uint8_t> buf(4096, 0);
    std::set<std::uint8_t> values;
    for (int round = 0; round < 4; ++round) {
        random::fill(buf);
        // Values pile up across rounds: 16384 bytes over 256 values is about 64 hits for each, so
        // a missing value points to a faulty fill.
        values.insert(buf.begin(), buf.end());
    }
    EXPECT_EQ(values.size(), 256u);
    EXPECT_NE(random::u64(), random::u64());
}

TEST(Clock, Rfc3339Forms) {
    struct Case {
        sys_time<milliseconds> t;
        std::string seconds, millis;
    };
    auto at = [](year_month_day d, hours h, minutes m, seconds s, milliseconds ms) {
        return sys_time<milliseconds>{sys_days{d} + h + m + s + ms};
    };
    const std::vector<Case> cases = {
        {sys_time<milliseconds>{}, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000Z"},
        {at(2025y / 3 / 4, 5h, 6min, 7s, 999ms), "2025-03-04T05:06:07Z", "2025-03-04T05:06:07.999Z"},
        {at(2025y / 3 / 1, 8h, 15min, 30s, 250ms), "2025-03-01T08:15:30Z", "2025-03-01T08:15:30.250Z"},
        // Before the epoch the fraction still drops towards the earlier time.
        {sys_time<milliseconds>{milliseconds{-1}}, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999Z"},
        {sys_time<milliseconds>{milliseconds{-1500}}, "1969-12-31T23:59:58Z", "1969-12-31T23:59:58.500Z"},
        // Leap days, including the century rules.
        {at(2024y / 2 / 29, 23h, 59min, 59s, 1ms), "2024-02-29T23:59:59Z", "2024-02-29T23:59:59.001Z"},
        {at(2000y / 2 / 29, 12h, 0min, 0s, 0ms), "2000-02-29T12:00:00Z", "2000-02-29T12:00:00.000Z"},
        {at(2100y / 3 / 1, 0h, 0min, 0s, 0ms), "2100-03-01T00:00:00Z", "2100-03-01T00:00:00.000Z"},
        {at(2023y / 12 / 31, 23h, 59min, 59s, 500ms), "2023-12-31T23:59:59Z", "2023-12-31T23:59:59.500Z"},
        {at(1900y / 1 / 1, 0h, 0min, 0s, 0ms), "1900-01-01T00:00:00Z", "1900-01-01T00:00:00.000Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        // Widens milliseconds to the system clock's own tick, so the cast loses nothing and
        // negative instants stay exact.
        const system_clock::time_point t = time_point_cast<system_clock::duration>(c.t);
        EXPECT_EQ(clock::rfc3339_seconds(t), c.seconds);
        EXPECT_EQ(clock::rfc3339_millis(t), c.millis);
    }
    // Sub-millisecond parts are dropped, not rounded.
    const system_clock::time_point almost{seconds{1} - nanoseconds{1}};
    EXPECT_EQ(clock::rfc3339_seconds(almost), "1970-01-01T00:00:00Z");
    EXPECT_EQ(clock::rfc3339_millis(almost), "1970-01-01T00:00:00.999Z");
    // One nanosecond before the epoch must floor to -1 ms, giving .999 of the previous second;
    // truncation towards zero would print 1970.
    EXPECT_EQ(clock::rfc3339_millis(system_clock::time_point{-nanoseconds{1}}), "1969-12-31T23:59:59.999Z");
}

TEST(Clock, MillisSinceStartRisesFromTheFirstCall) {
    const std::uint64_t first = clock::millis_since_start();
    // The bound holds only if any earlier call in this process came less than a second before this
    // one.
    EXPECT_LT(first, 1000u);  // the origin is this process's first call, not the boot
    std::this_thread::sleep_for(milliseconds{20});
    const std::uint64_t later = clock::millis_since_start();
    EXPECT_GE(later, first + 20);
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
    const system_clock::time_point start = sys_days{2025y / 1 / 1};
    clock::ManualClock manual(start);
    // Reads go through the base interface while changes go through the manual clock, so this also
    // checks that both see the same object.
    const clock::Clock& c = manual;
    const auto steady0 = c.steady();
    EXPECT_EQ(c.now(), start);
    EXPECT_EQ(c.now(), start);

    manual.advance(120s);
    EXPECT_EQ(c.now(), start + 120s);
    EXPECT_EQ(c.steady() - steady0, 120s);

    manual.set(start - hours{24});  // the wall clock may jump back; the monotonic one never does
    EXPECT_EQ(clock::rfc3339_seconds(c.now()), "2024-12-31T00:00:00Z");
    EXPECT_EQ(c.steady() - steady0, 120s);

    // Many threads advancing at once lose no step.
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // The threads hold a reference to the local clock, so they must be joined before it is
        // read for the total or goes out of scope.
        threads.emplace_back([&] {
            for (int k = 0; k < 1000; ++k) manual.advance(1ms);
        });
    }
    for (auto& t : threads) t.join();
    // 8 threads times 1000 steps of 1 ms add 8000 ms to the earlier 120 s; an unsynchronised
    // read-modify-write could fall short.
    EXPECT_EQ(c.steady() - steady0, 120s + 8000ms);

    const auto real_before = system_clock::now();
    const auto real = clock::system_clock().now();
    EXPECT_GE(real, real_before);
    const auto steady_before = steady_clock::now();
    const auto steady = clock::system_clock().steady();
    EXPECT_GE(steady, steady_before);
}

}  // namespace
}  // namespace brevane
