#pragma once
// What an idle program costs: the whole process's CPU time and wake-ups
// while the real worker thread runs its monitor cycle and nothing else
// happens, at the window's 300 ms cycle or at quarn-flash's pace (cycles back
// to back while a box is open), in the states a program sits in while it
// waits: an identified ESC; an ESC chosen with none behind the box; REPAIR
// MODE and PROGRAM BOX against a device with the box's IDs that never
// answers, ahead of the box on the bus, where every cycle waits out the
// bootloader's 100 ms identify limit.

#include "monitor/Session.h"

#include <cstdint>

namespace quarn::bench {

struct SIdleState {
    ECyclePace pace = ECyclePace::Window;
    std::uint8_t target = TARGET_ESC;
    bool repair = false;
    bool escAttached = true;
    bool silentLookAlike = false;             // a device with the box's IDs that never answers, first on the bus
    std::uint8_t linkState = LINK_IDENTIFIED; // where the worker settles
};

struct SIdleRun {
    bool settled = false;       // the worker reached the state before and kept it, and kept writing
    double seconds = 0;         // wall time measured
    double cpuMs = 0;           // user and system time of the process
    double wakeUps = 0;         // context switches of the process
    double probesPerSecond = 0; // host writes, to show the worker kept working
    double CpuPercent() const { return seconds > 0 ? cpuMs / (seconds * 10.0) : 0; }
    double WakeUpsPerSecond() const { return seconds > 0 ? wakeUps / seconds : 0; }
};

SIdleRun MeasureIdle(const SIdleState& state, double seconds);

} // namespace quarn::bench
