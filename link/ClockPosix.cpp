// The real clock's sleeps on Linux, which can wait to the microsecond.

#include "link/Clock.h"

#include <chrono>
#include <thread>

#include <cerrno>
#include <ctime>
#include <sys/prctl.h>

namespace quarn {

void CRealClock::Sleep(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void CRealClock::SleepUntilMicros(std::uint64_t when)
{
    // Linux lets a sleeping thread wake up to 50 us late by default, to batch
    // wake-ups. A deadline sleep of this clock asks for 1 us instead, once per
    // thread, and then blocks on the absolute time: no spinning, and no drift
    // from the time spent between reading the clock and going to sleep.
    constexpr unsigned long TIMER_SLACK_NANOS = 1000;
    thread_local const bool slackLowered = ::prctl(PR_SET_TIMERSLACK, TIMER_SLACK_NANOS, 0, 0, 0) == 0;
    (void)slackLowered;

    // steady_clock is CLOCK_MONOTONIC on Linux, so the origin converts.
    const std::uint64_t absolute = m_nOriginMicros + when;
    timespec deadline{};
    deadline.tv_sec = time_t(absolute / 1'000'000);
    deadline.tv_nsec = long(absolute % 1'000'000) * 1000;
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) { }
}

CFineTimer::CFineTimer() = default;

CFineTimer::~CFineTimer() = default;

} // namespace quarn
