#include "link/Clock.h"

#include <chrono>
#include <thread>

namespace quarn {

namespace {
std::uint64_t SteadyMicros()
{
    using namespace std::chrono;
    return std::uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}
} // namespace

CRealClock::CRealClock() : m_nOriginMicros(SteadyMicros()) {}

std::uint32_t CRealClock::GetTickCount() { return std::uint32_t(NowMicros() / 1000); }

std::uint64_t CRealClock::NowMicros() { return SteadyMicros() - m_nOriginMicros; }

void CRealClock::Sleep(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void CRealClock::SleepUntilMicros(std::uint64_t when)
{
    // A timed sleep wakes up tens of microseconds late; the last stretch is
    // waited out by yielding, so a deadline is met within a few microseconds.
    constexpr std::uint64_t YIELD_MARGIN_MICROS = 150;
    const std::uint64_t now = NowMicros();
    if (when > now + YIELD_MARGIN_MICROS)
        std::this_thread::sleep_for(std::chrono::microseconds(when - now - YIELD_MARGIN_MICROS));
    while (NowMicros() < when)
        std::this_thread::yield();
}

std::uint32_t CVirtualClock::GetTickCount()
{
    return std::uint32_t(m_nTickOrigin + m_nMicros.load() / 1000);
}

void CVirtualClock::Sleep(std::uint32_t ms)
{
    m_nSlept.fetch_add(std::uint64_t(ms) * 1000);
    Spend(std::uint64_t(ms) * 1000);
}

void CVirtualClock::SleepUntilMicros(std::uint64_t when)
{
    std::uint64_t now = m_nMicros.load();
    while (when > now && !m_nMicros.compare_exchange_weak(now, when)) {
    }
    if (when > now)
        m_nSlept.fetch_add(when - now);
}

} // namespace quarn
