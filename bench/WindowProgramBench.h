#pragma once
// The window program started off-screen: the time from its start to the end
// of its first paint, and its peak memory over a few seconds with the
// emulated box plugged in. The first paint is seen in Qt's own painting log
// ("Flushing top level"), so the program needs no hook of its own; the
// figure includes writing that log.

#include <optional>
#include <string>

namespace quarn::bench {

struct SWindowRun {
    bool started = false;
    std::optional<double> firstPaintMs;
    double peakMb = 0;
};

// Runs `program` for `seconds`, then ends it. Nothing when it does not exist.
std::optional<SWindowRun> MeasureWindowProgram(const std::string& program, double seconds);

} // namespace quarn::bench
