#include "link/Clock.h"

#include <chrono>
#include <thread>

#include <cerrno>
#include <ctime>
#include <sys/prctl.h>

namespace quarn {

namespace {
std::uint64_t SteadyMicros()
{
    using namespace std::chrono;
    return std::uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}
} // namespace

CRealClock::CRealClock()
    : m_nOriginMicros(SteadyMicros())
{
}

std::uint32_t CRealClock::GetTickCount() { return std::uint32_t(NowMicros() / 1000); }

std::uint64_t CRealClock::NowMicros() { return SteadyMicros() - m_nOriginMicros; }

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

std::uint32_t CVirtualClock::GetTickCount() { return std::uint32_t(m_nTickOrigin + m_nMicros.load() / 1000); }

void CVirtualClock::Sleep(std::uint32_t ms)
{
    m_nSlept.fetch_add(std::uint64_t(ms) * 1000);
    Spend(std::uint64_t(ms) * 1000);
}

void CVirtualClock::SleepUntilMicros(std::uint64_t when)
{
    std::uint64_t now = m_nMicros.load();
    while (when > now && !m_nMicros.compare_exchange_weak(now, when)) { }
    if (when > now)
        m_nSlept.fetch_add(when - now);
}

} // namespace quarn
