// The real clock's sleeps on Windows, which sleeps in whole milliseconds of
// its timer only: a shorter wait returns at once, so every wait is rounded up
// to whole milliseconds and repeated until the deadline has passed.

#include "link/Clock.h"

#include <windows.h>

#include <timeapi.h>

namespace quarn {

void CRealClock::Sleep(std::uint32_t ms) { SleepUntilMicros(NowMicros() + std::uint64_t(ms) * 1000); }

void CRealClock::SleepUntilMicros(std::uint64_t when)
{
    for (std::uint64_t now = NowMicros(); now < when; now = NowMicros())
        ::Sleep(DWORD((when - now + 999) / 1000));
}

CFineTimer::CFineTimer() { ::timeBeginPeriod(1); }

CFineTimer::~CFineTimer() { ::timeEndPeriod(1); }

} // namespace quarn
