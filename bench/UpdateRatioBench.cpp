/*
 * Times an ESC update and a box programming against the emulated box, and sets each beside a
 * floor: the time that the replies alone would take at the configured latency. Both build their
 * file, bring the session to the point where the transfer can start, and only then read the clock
 * and the box's write counter. A run is ok only when the flash holds what was expected and the
 * number of writes matches the protocol's exact count, because the floor is derived from that
 * number.
 */
#include "UpdateRatioBench.h"

#include "emulator/EmulatedBox.h"
#include "emulator/ScriptedWindowPort.h"
#include "link/trace/TracingUsb.h"
#include "monitor/Session.h"
#include "update/BoxUpdate.h"
#include "update/EscProgress.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>

namespace quarn::bench {

namespace {

constexpr std::uint32_t VX_FRAME_DATA_BYTES = 32;
constexpr int IDENTIFY_CYCLES = 20;
constexpr std::uint32_t BOX_FIRST_PAGE = FIRST_APP_PAGE;
constexpr std::uint32_t BOX_LAST_PAGE = BOOTLOADER_SIGNATURE_PAGE;
// Every step of the box programming is one write with one answer: the keys,
// the signature page's selection and erase, then per page its selection,
// erase and two halves, the signature and the cleared keys.
constexpr std::uint64_t BOX_WRITES = 1 + 2 + 4 * (BOX_LAST_PAGE - BOX_FIRST_PAGE + 1) + 1 + 1;
// The ESC asked again who it is (probe, info query), the handshake, the start
// and the erase.
constexpr std::uint64_t VX_WRITES_BEFORE_FRAMES = 5;

double MillisSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Counts only the calling thread while it runs, so time spent asleep waiting for a reply does not
// add to it. It fits the ESC update, which is called on this thread.
double ThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

SEmulatedBoxConfig BoxConfig(std::uint64_t latencyMicros, bool earlyWake)
{
    SEmulatedBoxConfig config;
    config.replyLatencyMicros = latencyMicros;
    config.earlyWake = earlyWake;
    return config;
}

} // namespace

SRatioRun MeasureVxUpdate(const CTempFolder& folder, std::uint64_t latencyMicros, bool earlyWake, std::uint32_t frames,
                          std::ostream* trace)
{
    const std::string path = folder.PathOf("bench-" + std::to_string(frames) + ".vx");
    WriteVxFile(path, frames, VX_FRAME_DATA_BYTES);

    CRealClock clock;
    const SEmulatedBoxConfig config = BoxConfig(latencyMicros, earlyWake);
    CEmulatedBox box(clock, config);
    std::optional<CTracingUsb> traced;
    if (trace)
        traced.emplace(box, clock, *trace);
    CScriptedWindowPort port;
    // The tracer, when there is one, sits between session and box. Writes are counted in the box
    // itself, so the counts below are read the same way with and without a trace. The tracer is
    // declared before the session and so outlives it.
    CSession session(traced ? static_cast<CUsbXpress&>(*traced) : box, clock, port);
    session.SelectTarget(TARGET_ESC);
    // Only monitor cycles run here, so that the update can be started and timed by itself; the cap
    // ends the wait when the ESC is not identified.
    for (int cycle = 0; cycle < IDENTIFY_CYCLES && session.LinkState() != LINK_IDENTIFIED; ++cycle)
        session.MonitorCycle();
    SRatioRun run;
    if (session.LinkState() != LINK_IDENTIFIED || session.EscProtocol() != ESC_PROTOCOL_VX)
        return run;

    // Cleared so that the progress text compared below comes from this update.
    port.ResetProgress();
    port.QueueFileAnswer(path);
    const std::uint64_t writesBefore = box.WriteCount();
    const double cpuBefore = ThreadCpuMs();
    const auto start = std::chrono::steady_clock::now();
    session.RunUpdate();
    run.wallMs = MillisSince(start);
    run.cpuMs = ThreadCpuMs() - cpuBefore;

    // One write stands for one reply. A file of 100 frames must give 105, and at a latency of 1000
    // microseconds the floor is then 104 ms plus the erase time.
    run.replies = box.WriteCount() - writesBefore;
    run.ok = port.ProgressText() == TEXT_LOADED && box.EscFlash().size() == frames && box.EscImageComplete()
        && run.replies == frames + VX_WRITES_BEFORE_FRAMES;
    // Every answer comes after the reply latency, except the erase's, which
    // comes when the ESC has erased its flash.
    run.floorMs = double((run.replies - 1) * latencyMicros) / 1000.0 + config.escEraseMs;
    return run;
}

SRatioRun MeasureBoxProgramming(const CTempFolder& folder, std::uint64_t latencyMicros, bool earlyWake)
{
    const std::string path = folder.PathOf("bench-program.hex");
    WriteHexFile(path, BOX_FIRST_PAGE, BOX_LAST_PAGE);

    CRealClock clock;
    SEmulatedBoxConfig config = BoxConfig(latencyMicros, earlyWake);
    // The box is in its bootloader from the start, so the link can identify it there without first
    // leaving an application.
    config.startInBootloader = true;
    CEmulatedBox box(clock, config);
    CScriptedWindowPort port;
    CSession session(box, clock, port);
    SRatioRun run;
    // ProgramFlash alone, on the image that a box update would have loaded first.
    CHexImage image;
    std::uint32_t refreshVersion = 0;
    image.m_strHexPath = path;
    image.Clear();
    // Loading and the device check come before the clock starts, and a refused image ends the run
    // before the box is opened.
    if (!image.LoadHexFile() || image.CheckDevice() != EDeviceCheck::Accepted)
        return run;
    // The box must be open before its bootloader can be asked to identify itself, and both come
    // before ProgramFlash.
    if (!session.Link().OpenBox() || !session.Link().IdentifyBootloader())
        return run;

    CBoxUpdate update({session.Link(), port, session, image, refreshVersion});
    const std::uint64_t writesBefore = box.WriteCount();
    const auto start = std::chrono::steady_clock::now();
    const bool programmed = update.ProgramFlash();
    run.wallMs = MillisSince(start);

    run.replies = box.WriteCount() - writesBefore;
    const std::vector<std::uint8_t> flash = box.BoxFlash();
    const std::size_t begin = BOX_FIRST_PAGE * FLASH_PAGE_SIZE;
    // The comparison stops short of the signature at the end of the last page: the file leaves
    // those bytes at 0xFF while the bootloader writes its own there. BoxSignatureValid covers them
    // instead.
    const std::size_t end = (BOX_LAST_PAGE + 1) * FLASH_PAGE_SIZE - VALIDATION_SIGNATURE.size();
    run.ok = programmed && run.replies == BOX_WRITES && box.BoxSignatureValid()
        && std::equal(flash.begin() + begin, flash.begin() + end, image.m_image.begin() + begin);
    // No reply is left out here, unlike in the ESC update: 400 replies at 1000 microseconds make a
    // floor of 400 ms.
    run.floorMs = double(run.replies * latencyMicros) / 1000.0;
    return run;
}

} // namespace quarn::bench
