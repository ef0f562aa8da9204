// The real clock's sleeps never end before their time. Windows sleeps in
// whole milliseconds only, and returns at once from a shorter or an absolute
// wait: the emulated box's latencies and every wait of the link then pass in
// no time. Only the lower bound is checked; a loaded machine may always
// wake a sleeper late.

#include "link/Clock.h"

#include <gtest/gtest.h>

namespace quarn::test {
namespace {

TEST(RealClockTest, SleepsUntilTheDeadlineAndNotLess)
{
    CRealClock clock;
    for (const std::uint64_t wait : {1ull, 300ull, 999ull, 1001ull, 2500ull}) {
        SCOPED_TRACE(wait);
        const std::uint64_t deadline = clock.NowMicros() + wait;
        clock.SleepUntilMicros(deadline);
        EXPECT_GE(clock.NowMicros(), deadline);
    }
}

TEST(RealClockTest, SleepsTheWholeMilliseconds)
{
    CRealClock clock;
    for (const std::uint32_t ms : {1u, 2u, 16u}) {
        SCOPED_TRACE(ms);
        const std::uint64_t before = clock.NowMicros();
        clock.Sleep(ms);
        EXPECT_GE(clock.NowMicros() - before, std::uint64_t(ms) * 1000);
    }
}

} // namespace
} // namespace quarn::test
