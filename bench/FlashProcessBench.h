#pragma once
// quarn-flash as a user starts it, a process of its own: how long the
// process takes to start, the program's own time from its start to the ESC's
// handshake against the device's time from there to the first frame, and the
// peak memory of a check of a large file.

#include "BenchFiles.h"

#include <optional>
#include <string>

namespace quarn::bench {

struct SFlashFirstFrame {
    bool ok = false;
    double startUpMs = 0;   // `quarn-flash --version` from its start to its exit, median of 5
    double handshakeMs = 0; // from the program's clock, set up in main, to the handshake
    double firstFrameMs = 0;
    // The handshake counted from the process's start (start-up included,
    // which also holds the exit of the --version run) over the device's
    // time from the handshake to the first frame.
    double Ratio() const
    {
        return firstFrameMs > handshakeMs ? (startUpMs + handshakeMs) / (firstFrameMs - handshakeMs) : 0;
    }
};

// `quarn-flash --emulated --esc FILE --trace TRACE`: the stamps of its trace.
SFlashFirstFrame MeasureFlashFirstFrame(const std::string& program, const CTempFolder& folder);

// Peak resident memory in MB of `quarn-flash --check` on a vx file of
// nearly the size limit (`fileMb`, in MiB); nothing when it did not run or
// refused the file. Linux keeps the high-water mark of the starting process
// across the start, so this is measured while the benchmark is still small.
std::optional<double> MeasureCheckPeakMb(const std::string& program, const CTempFolder& folder, double& fileMb);

} // namespace quarn::bench
