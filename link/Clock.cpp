/*
 * Both clocks count microseconds from a zero of their own and derive the tick by dividing first
 * and cutting to 32 bits last, so it runs through all 32 bits before it wraps.
 */
#include "link/Clock.h"

#include <chrono>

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

std::uint32_t CVirtualClock::GetTickCount() { return std::uint32_t(m_nTickOrigin + m_nMicros.load() / 1000); }

void CVirtualClock::Sleep(std::uint32_t ms)
{
    m_nSlept.fetch_add(std::uint64_t(ms) * 1000);
    Spend(std::uint64_t(ms) * 1000);
}

void CVirtualClock::SleepUntilMicros(std::uint64_t when)
{
    std::uint64_t now = m_nMicros.load();
    // A failed exchange reloads `now`, so time is not set back when another thread has already
    // moved it past `when`. After a success `now` still holds the old time: from 2000 to 5000,
    // 3000 is added to the slept total.
    while (when > now && !m_nMicros.compare_exchange_weak(now, when)) { }
    if (when > now)
        m_nSlept.fetch_add(when - now);
}

} // namespace quarn
