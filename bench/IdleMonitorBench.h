#pragma once
// What an idle program costs: the whole process's CPU time while the real
// worker thread runs its monitor cycle and nothing else happens, either
// against an attached box with an identified ESC, or with REPAIR MODE and
// PROGRAM BOX against a device with the box's IDs that never answers, ahead of
// the box on the bus, where every cycle waits out the bootloader's 100 ms
// identify limits.

namespace quarn::bench {

struct SIdleRun {
    bool identified = false;    // the ESC identified before and still after; the silent device asked
    double seconds = 0;         // wall time measured
    double cpuMs = 0;           // user and system time of the process
    double probesPerSecond = 0; // host writes, to show the worker kept working
    double CpuPercent() const { return seconds > 0 ? cpuMs / (seconds * 10.0) : 0; }
};

SIdleRun MeasureIdleMonitor(double seconds);
SIdleRun MeasureIdleRepairSilentBox(double seconds);

} // namespace quarn::bench
