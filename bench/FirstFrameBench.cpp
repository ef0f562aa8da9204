/*
 * Drives a session through identification, file selection and update by calling its worker cycle
 * directly, and times two of the USB writes it makes. The session writes through a forwarding tap,
 * which stamps the writes on the same clock as the start of the run. The stages must succeed in
 * that order; a run that stops at one of them returns with ok false and both times zero.
 */
#include "FirstFrameBench.h"

#include "emulator/EmulatedBox.h"
#include "emulator/ScriptedWindowPort.h"
#include "link/ForwardingUsb.h"
#include "link/Protocol.h"
#include "monitor/SelectCheck.h"

#include <chrono>
#include <optional>

namespace quarn::bench {

namespace {

constexpr std::uint32_t FRAMES = 16;
constexpr std::uint32_t FRAME_DATA_BYTES = 32;
constexpr int MAX_CYCLES = 40;

using Clock = std::chrono::steady_clock;

// Notes when the handshake and the first frame are written.
class CFirstFrameTap final : public CForwardingUsb {
public:
    using CForwardingUsb::CForwardingUsb;

    UsbStatus Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written) override
    {
        // Taken before the write is forwarded, so the time the box spends on this write is not in
        // its stamp.
        const auto now = Clock::now();
        // Tested before this write can set the flag below, so the erase command is not taken for
        // the first frame; the next write is, whatever it holds.
        if (m_bEraseWritten && !m_firstFrame)
            m_firstFrame = now;
        if (count == 1 && bytes[0] == CMD_BOOTLOADER && !m_handshake)
            m_handshake = now;
        if (count == 1 && bytes[0] == CMD_ERASE_FLASH && m_handshake)
            m_bEraseWritten = true;
        return CForwardingUsb::Write(handle, bytes, count, written);
    }
    std::optional<Clock::time_point> Handshake() const { return m_handshake; }
    std::optional<Clock::time_point> FirstFrame() const { return m_firstFrame; }

private:
    bool m_bEraseWritten = false;
    std::optional<Clock::time_point> m_handshake;
    std::optional<Clock::time_point> m_firstFrame;
};

} // namespace

SFirstFrameRun MeasureTimeToFirstFrame(const CTempFolder& folder, std::uint64_t latencyMicros, ECyclePace pace)
{
    const std::string path = folder.PathOf("bench-first-frame.vx");
    WriteVxFile(path, FRAMES, FRAME_DATA_BYTES);

    CRealClock clock;
    SEmulatedBoxConfig config;
    config.replyLatencyMicros = latencyMicros;
    CEmulatedBox box(clock, config);
    CFirstFrameTap tap(box);
    CScriptedWindowPort port;
    CSession session(tap, clock, port);
    session.SetCyclePace(pace);

    SFirstFrameRun run;
    const auto start = Clock::now();
    session.SelectTarget(TARGET_ESC);
    for (int cycle = 0; cycle < MAX_CYCLES && !session.IsIdentifiedFor(TARGET_ESC, false); ++cycle)
        session.WorkerCycle();
    if (!session.IsIdentifiedFor(TARGET_ESC, false))
        return run;
    port.QueueFileAnswer(path);
    if (session.Select() != ESelectReason::None)
        return run;
    // The selected update has to reach its first frame within this one cycle: the stamps are read
    // right after it and no further cycle follows.
    session.WorkerCycle();
    if (!tap.Handshake() || !tap.FirstFrame())
        return run;
    const auto millis
        = [&](Clock::time_point at) { return std::chrono::duration<double, std::milli>(at - start).count(); };
    run.ok = true;
    run.handshakeMs = millis(*tap.Handshake());
    run.firstFrameMs = millis(*tap.FirstFrame());
    return run;
}

} // namespace quarn::bench
