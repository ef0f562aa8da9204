#pragma once
// What an idle program costs: the whole process's CPU time while the real
// worker thread runs its monitor cycle against an attached box with an
// identified ESC, and nothing else happens.

namespace quarn::bench {

struct SIdleRun {
    bool identified = false;    // the ESC was identified before and still after
    double seconds = 0;         // wall time measured
    double cpuMs = 0;           // user and system time of the process
    double probesPerSecond = 0; // host writes, to show the worker kept working
    double CpuPercent() const { return seconds > 0 ? cpuMs / (seconds * 10.0) : 0; }
};

SIdleRun MeasureIdleMonitor(double seconds);

} // namespace quarn::bench
