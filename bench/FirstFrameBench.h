#pragma once
// Start-up: from a box plugged in with an ESC behind it to the first vx frame
// that reaches the ESC, as quarn-flash runs it (identification, then the
// update at once), at the session's two paces of its monitor cycles.

#include "BenchFiles.h"

#include "monitor/Session.h"

#include <cstdint>

namespace quarn::bench {

// Milliseconds on the real clock; a negative value when the ESC was not
// identified or no frame was sent.
double MeasureTimeToFirstFrame(const CTempFolder& folder, std::uint64_t latencyMicros, ECyclePace pace);

} // namespace quarn::bench
