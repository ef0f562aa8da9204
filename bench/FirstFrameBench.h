#pragma once
// Start-up: from a box plugged in with an ESC behind it to the first vx frame
// that reaches the ESC, as quarn-flash runs it (identification, then the
// update at once), at the session's two paces of its monitor cycles. The
// writes are stamped by what they are: the handshake is the first
// CMD_BOOTLOADER, the first frame the write after the erase command.

#include "BenchFiles.h"

#include "monitor/Session.h"

#include <cstdint>

namespace quarn::bench {

struct SFirstFrameRun {
    bool ok = false;        // the ESC was identified and the first frame written
    double handshakeMs = 0; // from the box plugged in to the handshake
    double firstFrameMs = 0;
    // The program's own time before the handshake over the device's time
    // from the handshake to the first frame (its replies and its erase).
    double Ratio() const { return firstFrameMs > handshakeMs ? handshakeMs / (firstFrameMs - handshakeMs) : 0; }
};

// Milliseconds on the real clock.
SFirstFrameRun MeasureTimeToFirstFrame(const CTempFolder& folder, std::uint64_t latencyMicros, ECyclePace pace);

} // namespace quarn::bench
