/*
 * Puts the emulated box into a chosen state, lets the session's real worker thread settle there,
 * and then measures what the whole process costs while this thread sleeps. The figures are
 * differences between two readings of the process's counters, so set-up and settling stay out of
 * them. The worker has to be running before the wait for the state and is stopped before each
 * return.
 */
#include "IdleMonitorBench.h"

#include "emulator/EmulatedBox.h"
#include "emulator/ScriptedWindowPort.h"

#include <chrono>
#include <sys/resource.h>
#include <thread>

namespace quarn::bench {

namespace {

constexpr auto SETTLE_LIMIT = std::chrono::seconds(5);
constexpr auto SETTLE_POLL = std::chrono::milliseconds(10);

struct SProcessTimes {
    double cpuMs = 0;
    double switches = 0;
};

// RUSAGE_SELF covers all threads of the process, so the worker's time is included although another
// thread asks.
SProcessTimes ProcessTimes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return {ms(usage.ru_utime) + ms(usage.ru_stime), double(usage.ru_nvcsw + usage.ru_nivcsw)};
}

// The worker runs on in its own thread; `seconds` of it are measured. The
// measuring thread itself sleeps once.
SIdleRun MeasureStretch(CEmulatedBox& box, double seconds)
{
    SIdleRun run;
    const std::uint64_t writesBefore = box.WriteCount();
    const SProcessTimes before = ProcessTimes();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const SProcessTimes after = ProcessTimes();
    // The time that really passed, since sleep_for may run over; the rates are divided by this and
    // not by the time asked for.
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuMs = after.cpuMs - before.cpuMs;
    // The one taken off is the measuring thread's own sleep: 50 switches before and 151 after give
    // 100.
    run.wakeUps = after.switches - before.switches - 1;
    run.probesPerSecond = double(box.WriteCount() - writesBefore) / run.seconds;
    return run;
}

} // namespace

SIdleRun MeasureIdle(const SIdleState& state, double seconds)
{
    CRealClock clock;
    SEmulatedBoxConfig config;
    config.escAttached = state.escAttached;
    CEmulatedBox box(clock, config);
    if (state.silentLookAlike)
        box.SetDevices({SEmulatedDevice{.isBox = false, .busPath = "1-1", .serial = ""},
                        SEmulatedDevice{.isBox = true, .busPath = "1-2", .serial = ""}});
    CScriptedWindowPort port;
    port.m_bRepair = state.repair;
    CSession session(box, clock, port);
    session.SetCyclePace(state.pace);
    session.SelectTarget(state.target);
    session.StartWorker();

    const auto giveUp = std::chrono::steady_clock::now() + SETTLE_LIMIT;
    while (session.LinkState() != state.linkState && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(SETTLE_POLL);
    // Without the state there is nothing to measure, and the empty result has `settled` false. The
    // worker is stopped first because the box, clock and port handed to the session are locals
    // here.
    if (session.LinkState() != state.linkState) {
        session.StopWorker();
        return {};
    }
    SIdleRun run = MeasureStretch(box, seconds);
    run.settled = session.LinkState() == state.linkState && run.probesPerSecond > 0;
    session.StopWorker();
    return run;
}

} // namespace quarn::bench
