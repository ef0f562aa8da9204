#include "FirstFrameBench.h"

#include "emulator/EmulatedBox.h"
#include "emulator/ScriptedWindowPort.h"
#include "link/ForwardingUsb.h"
#include "monitor/SelectCheck.h"

#include <chrono>
#include <optional>

namespace quarn::bench {

namespace {

constexpr std::uint32_t FRAMES = 16;
constexpr std::uint32_t FRAME_DATA_BYTES = 32;
constexpr int MAX_CYCLES = 40;
// Before the first frame: the ESC asked again who it is (probe, info query),
// the handshake, the start and the erase.
constexpr std::uint64_t WRITES_BEFORE_FRAMES = 5;

using Clock = std::chrono::steady_clock;

// Notes when the first frame is written, counting writes from Arm on.
class CFirstFrameTap final : public CForwardingUsb {
public:
    using CForwardingUsb::CForwardingUsb;

    void Arm() { m_nWrites = 0; }
    UsbStatus Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written) override
    {
        if (m_nWrites && ++*m_nWrites == WRITES_BEFORE_FRAMES + 1)
            m_firstFrame = Clock::now();
        return CForwardingUsb::Write(handle, bytes, count, written);
    }
    std::optional<Clock::time_point> FirstFrame() const { return m_firstFrame; }

private:
    std::optional<std::uint64_t> m_nWrites;
    std::optional<Clock::time_point> m_firstFrame;
};

} // namespace

double MeasureTimeToFirstFrame(const CTempFolder& folder, std::uint64_t latencyMicros, ECyclePace pace)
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

    const auto start = Clock::now();
    session.SelectTarget(TARGET_ESC);
    for (int cycle = 0; cycle < MAX_CYCLES && !session.IsIdentifiedFor(TARGET_ESC, false); ++cycle)
        session.WorkerCycle();
    if (!session.IsIdentifiedFor(TARGET_ESC, false))
        return -1;
    port.QueueFileAnswer(path);
    tap.Arm();
    if (session.Select() != ESelectReason::None)
        return -1;
    session.WorkerCycle();
    if (!tap.FirstFrame())
        return -1;
    return std::chrono::duration<double, std::milli>(*tap.FirstFrame() - start).count();
}

} // namespace quarn::bench
