#include "IdleMonitorBench.h"

#include "emulator/EmulatedBox.h"
#include "emulator/ScriptedWindowPort.h"
#include "monitor/Session.h"

#include <chrono>
#include <sys/resource.h>
#include <thread>

namespace quarn::bench {

namespace {

constexpr auto IDENTIFY_LIMIT = std::chrono::seconds(5);
constexpr auto IDENTIFY_POLL = std::chrono::milliseconds(10);

double ProcessCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The worker runs on in its own thread; `seconds` of it are measured.
SIdleRun MeasureStretch(CEmulatedBox& box, double seconds)
{
    SIdleRun run;
    const std::uint64_t writesBefore = box.WriteCount();
    const double cpuBefore = ProcessCpuMs();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpuAfter = ProcessCpuMs();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuMs = cpuAfter - cpuBefore;
    run.probesPerSecond = double(box.WriteCount() - writesBefore) / run.seconds;
    return run;
}

} // namespace

SIdleRun MeasureIdleMonitor(double seconds)
{
    CRealClock clock;
    CEmulatedBox box(clock);
    CScriptedWindowPort port;
    CSession session(box, clock, port);
    session.m_nTarget = TARGET_ESC;
    session.StartWorker();

    const auto giveUp = std::chrono::steady_clock::now() + IDENTIFY_LIMIT;
    while (session.m_nLinkState != LINK_IDENTIFIED && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(IDENTIFY_POLL);
    if (session.m_nLinkState != LINK_IDENTIFIED) {
        session.StopWorker();
        return {};
    }
    SIdleRun run = MeasureStretch(box, seconds);
    run.identified = session.m_nLinkState == LINK_IDENTIFIED;
    session.StopWorker();
    return run;
}

SIdleRun MeasureIdleRepairSilentBox(double seconds)
{
    CRealClock clock;
    CEmulatedBox box(clock);
    // The look-alike comes first, so the monitor opens it and never the box.
    box.SetDevices({SEmulatedDevice{.isBox = false, .busPath = "1-1", .serial = ""},
                    SEmulatedDevice{.isBox = true, .busPath = "1-2", .serial = ""}});
    CScriptedWindowPort port;
    port.m_bRepair = true;
    CSession session(box, clock, port);
    session.m_nTarget = TARGET_BOX;
    session.StartWorker();
    SIdleRun run = MeasureStretch(box, seconds);
    // The worker kept asking the device who it is.
    run.identified = run.probesPerSecond > 0;
    session.StopWorker();
    return run;
}

} // namespace quarn::bench
