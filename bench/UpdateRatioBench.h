#pragma once
// How close an update comes to the device's own pace: the wall time of the
// run on the real clock against its floor, the sum of the reply latencies
// of every answer the run waited for. The device is the emulated box with a
// fixed latency; the host side is the program's own code.

#include "BenchFiles.h"

#include <cstdint>
#include <ostream>

namespace quarn::bench {

struct SRatioRun {
    bool ok = false;           // the update completed and the device holds the file
    std::uint64_t replies = 0; // answers waited for, one per host write
    double wallMs = 0;
    double floorMs = 0;
    double cpuMs = 0; // CPU time of the thread that ran the update
    double Ratio() const { return floorMs > 0 ? wallMs / floorMs : 0; }
    double CpuPercent() const { return wallMs > 0 ? 100.0 * cpuMs / wallMs : 0; }
};

// An ESC update from a vx file of `frames` lines, from the file dialog's
// answer to the last acknowledged frame; with `trace`, every USB call is
// traced to it, as --trace does.
SRatioRun MeasureVxUpdate(const CTempFolder& folder, std::uint64_t latencyMicros, bool earlyWake, std::uint32_t frames,
                          std::ostream* trace = nullptr);

// The box's flash programming of pages 10 to 62, from the flash keys to
// their clearing, with the box already in its bootloader.
SRatioRun MeasureBoxProgramming(const CTempFolder& folder, std::uint64_t latencyMicros, bool earlyWake);

} // namespace quarn::bench
