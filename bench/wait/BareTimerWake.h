#pragma once
// The machine's own wake-up lateness, with nothing of the program in it: a
// thread arms a timer descriptor for an instant `periodMicros` ahead, blocks
// in poll() on it, as the transport's waiting thread does, and notes how late
// it came back; `count` times in a row.

#include <cstdint>

namespace quarn::bench {

struct SBareWake {
    double meanMicros = 0;
    double medianMicros = 0;
};

SBareWake MeasureBareTimerWake(std::uint64_t periodMicros, std::uint32_t count);

} // namespace quarn::bench
