// quarn-wait-bench: the program's own wait path timed. The backend for real
// boxes (CLibUsbXpress and its box connection) runs an ESC update from a vx
// file over a transport whose IN transfer completes when the emulated box's
// reply is due, as the kernel completes it; beside it, in the same run, the
// same backend paused by a plain 1 ms sleep between polls. Each is measured
// on an idle machine and with two busy loops running, several times, and
// printed as the median with the spread. For the backend, each reply's time
// is then split into its phases (see ReplyTimeline.h).

#include "BareTimerWake.h"
#include "BenchFiles.h"
#include "KernelWakeTransport.h"
#include "ReplyTimeline.h"
#include "TimedUsb.h"

#include "emulator/ScriptedWindowPort.h"
#include "link/ForwardingUsb.h"
#include "link/libusb/LibUsbXpress.h"
#include "monitor/Session.h"
#include "update/EscProgress.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <vector>

using namespace quarn;
using namespace quarn::bench;

namespace {

constexpr char USAGE[] = "usage: quarn-wait-bench [--quick]\n"
                         "  --quick  short runs, for checking that the benchmark works\n";

constexpr std::uint32_t VX_FRAME_DATA_BYTES = 32;
// The ESC asked again who it is (probe, info query), the handshake, the start
// and the erase.
constexpr std::uint64_t VX_WRITES_BEFORE_FRAMES = 5;
constexpr int IDENTIFY_CYCLES = 20;
constexpr int BUSY_LOOPS = 2;
constexpr double CPU_TARGET_PERCENT = 5.0;

struct SPlan {
    std::uint32_t frames;
    int runs;
};
constexpr SPlan FULL_PLAN = {4000, 5};
constexpr SPlan QUICK_PLAN = {200, 1};

// The same backend, but the pause between polls is a plain 1 ms sleep.
class CPlainPoller final : public CForwardingUsb {
public:
    using CForwardingUsb::CForwardingUsb;
    void WaitForRxQueue(UsbHandle, std::uint32_t, std::uint32_t) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// Threads that keep cores busy while they live.
class CBusyLoops {
public:
    explicit CBusyLoops(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                while (!m_bStop.load(std::memory_order_relaxed)) { }
            });
    }
    ~CBusyLoops()
    {
        m_bStop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_bStop{false};
    std::vector<std::thread> m_threads;
};

double ThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

struct SPhase {
    const char* name;
    std::int64_t SReplyPhases::*nanos;
};
const SPhase PHASES[] = {
    {"write called → reply due, beyond the latency", &SReplyPhases::writeToDue},
    {"reply due → transport's thread awake (rig)", &SReplyPhases::dueToWake},
    {"awake → IN transfer completed (rig: emulated box)", &SReplyPhases::wakeToDone},
    {"completed → backend's waiting call returns", &SReplyPhases::doneToReturn},
    {"returned → reply read (link's poll and read)", &SReplyPhases::returnToRead},
    {"read → next write called (the update's own work)", &SReplyPhases::readToWrite},
};
constexpr std::size_t PHASE_COUNT = std::size(PHASES);

struct SRun {
    bool ok = false;
    double wallMs = 0;
    double floorMs = 0;
    double cpuMs = 0; // of the thread that runs the update: program, backend, transport and box
    std::uint64_t replies = 0;
    // Backend runs only: each phase's mean and median over the replies, in
    // microseconds, and how many replies the timeline counted.
    std::array<double, PHASE_COUNT> phaseMeanUs{};
    std::array<double, PHASE_COUNT> phaseMedianUs{};
    std::size_t timedReplies = 0;
    std::size_t foundByPoll = 0;
    std::size_t eventsHandled = 0;
    SBareWake bare; // a bare timer's wake-up on the same machine, beside the run
    double Ratio() const { return wallMs / floorMs; }
    double CpuPercent() const { return 100.0 * cpuMs / wallMs; }
    double OverFloorPerReplyUs() const { return (wallMs - floorMs) * 1000.0 / double(replies); }
    double PhaseSumUs() const
    {
        double sum = 0;
        for (double mean : phaseMeanUs)
            sum += mean;
        return sum;
    }
};

void Summarise(const CReplyTimeline& timeline, SRun& run)
{
    const std::vector<SReplyPhases>& replies = timeline.Replies();
    run.timedReplies = replies.size();
    run.foundByPoll = timeline.RepliesFoundByPoll();
    run.eventsHandled = timeline.EventsHandled();
    if (replies.empty())
        return;
    for (std::size_t i = 0; i < PHASE_COUNT; ++i) {
        std::vector<std::int64_t> values;
        values.reserve(replies.size());
        double sum = 0;
        for (const SReplyPhases& reply : replies) {
            values.push_back(reply.*PHASES[i].nanos);
            sum += double(values.back());
        }
        std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
        run.phaseMeanUs[i] = sum / double(values.size()) / 1000.0;
        run.phaseMedianUs[i] = double(values[values.size() / 2]) / 1000.0;
    }
}

SRun MeasureVxUpdate(const std::string& path, std::uint64_t latencyMicros, bool plain, std::uint32_t frames)
{
    CRealClock clock;
    SEmulatedBoxConfig config;
    config.replyLatencyMicros = latencyMicros;
    CEmulatedBox box(clock, config);
    CReplyTimeline timeline(latencyMicros);
    CLibUsbXpress backend(std::make_unique<CKernelWakeTransport>(box, clock, plain ? nullptr : &timeline));
    CPlainPoller poller(backend);
    CTimedUsb timed(backend, timeline);
    CScriptedWindowPort port;
    CSession session(plain ? static_cast<CUsbXpress&>(poller) : timed, clock, port);
    session.SelectTarget(TARGET_ESC);
    for (int cycle = 0; cycle < IDENTIFY_CYCLES && session.LinkState() != LINK_IDENTIFIED; ++cycle)
        session.MonitorCycle();
    SRun run;
    if (session.LinkState() != LINK_IDENTIFIED)
        return run;

    port.ResetProgress();
    port.QueueFileAnswer(path);
    const std::uint64_t writesBefore = box.WriteCount();
    timeline.Clear();
    const double cpuBefore = ThreadCpuMs();
    const auto start = std::chrono::steady_clock::now();
    session.RunUpdate();
    run.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    run.cpuMs = ThreadCpuMs() - cpuBefore;

    const std::uint64_t replies = box.WriteCount() - writesBefore;
    run.replies = replies;
    Summarise(timeline, run);
    run.ok = port.ProgressText() == TEXT_LOADED && box.EscFlash().size() == frames
        && replies == frames + VX_WRITES_BEFORE_FRAMES;
    // Every answer comes after the reply latency, except the erase's, which
    // comes when the ESC has erased its flash.
    run.floorMs = double((replies - 1) * latencyMicros) / 1000.0 + config.escEraseMs;
    return run;
}

std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Median and spread of a figure over the runs.
std::string Spread(std::vector<SRun> runs, const std::function<double(const SRun&)>& figure, int decimals)
{
    if (runs.empty() || !std::all_of(runs.begin(), runs.end(), [](const SRun& r) { return r.ok; }))
        return "failed";
    std::sort(runs.begin(), runs.end(), [&](const SRun& a, const SRun& b) { return figure(a) < figure(b); });
    std::string text = Fixed(figure(runs[runs.size() / 2]), decimals);
    if (runs.size() > 1)
        text += " (" + Fixed(figure(runs.front()), decimals) + " to " + Fixed(figure(runs.back()), decimals) + ")";
    return text;
}

double Median(std::vector<SRun> runs, const std::function<double(const SRun&)>& figure)
{
    std::sort(runs.begin(), runs.end(), [&](const SRun& a, const SRun& b) { return figure(a) < figure(b); });
    return figure(runs[runs.size() / 2]);
}

// The 1, 5 and 15 minute load averages: other work on the machine moves the
// figures.
std::string LoadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(file >> one >> five >> fifteen))
        return "unknown";
    return one + " " + five + " " + fifteen;
}

// One row per phase, one column per setting: each phase's mean (or median)
// over a run's replies, as median and spread over the runs.
void PrintPhases(const std::vector<std::string>& columns, const std::vector<std::vector<SRun>>& runs, bool means)
{
    std::cout << "| " << (means ? "Mean" : "Median") << " per reply, µs |";
    for (const std::string& column : columns)
        std::cout << " " << column << " |";
    std::cout << "\n| --- |";
    for (std::size_t i = 0; i < columns.size(); ++i)
        std::cout << " --- |";
    std::cout << "\n";
    auto row = [&](const std::string& name, const std::function<double(const SRun&)>& figure) {
        std::cout << "| " << name << " |";
        for (const std::vector<SRun>& setting : runs)
            std::cout << " " << Spread(setting, figure, 1) << " |";
        std::cout << "\n";
    };
    for (std::size_t i = 0; i < PHASE_COUNT; ++i)
        row(PHASES[i].name, [&](const SRun& r) { return means ? r.phaseMeanUs[i] : r.phaseMedianUs[i]; });
    if (means) {
        row("sum of the phases", [](const SRun& r) { return r.PhaseSumUs(); });
        row("(wall − floor) / replies", [](const SRun& r) { return r.OverFloorPerReplyUs(); });
        row("replies timed", [](const SRun& r) { return double(r.timedReplies); });
        row("replies found by the poll before the wait", [](const SRun& r) { return double(r.foundByPoll); });
        row("event handling calls (each a poll()) per reply",
            [](const SRun& r) { return double(r.eventsHandled) / double(r.replies); });
    }
    row("bare timer in poll(), no program: wake-up after its due time",
        [&](const SRun& r) { return means ? r.bare.meanMicros : r.bare.medianMicros; });
    std::cout << "\n";
}

} // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            quick = true;
        } else {
            std::cerr << USAGE;
            return arg == "--help" ? 0 : 2;
        }
    }
    const SPlan& plan = quick ? QUICK_PLAN : FULL_PLAN;
    // The plain poller's 1 ms sleep asks for 1 µs of timer slack instead of
    // the kernel's default 50 µs, so the backend is compared with the best a
    // plain poller can do. (The transport's timer that completes a transfer
    // has no slack of its own.)
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    CTempFolder folder("quarn-wait-bench");
    const std::string path = folder.PathOf("wait-" + std::to_string(plan.frames) + ".vx");
    WriteVxFile(path, plan.frames, VX_FRAME_DATA_BYTES);

    struct SSetting {
        std::uint64_t latencyMicros;
        const char* latency;
        double target;
        int busyLoops;
    };
    const SSetting settings[] = {{200, "0.2 ms", 1.25, 0},
                                 {1000, "1 ms", 1.05, 0},
                                 {200, "0.2 ms", 1.25, BUSY_LOOPS},
                                 {1000, "1 ms", 1.05, BUSY_LOOPS}};
    std::cout << "Load average at the start: " << LoadAverage() << "\n\n";
    std::cout << "vx ESC update, " << plan.frames << " frames, through the backend's wait path; median of " << plan.runs
              << " runs (lowest to highest)\n\n"
              << "| Reply latency | Load | Backend, kernel wake-up: wall / floor | Plain 1 ms poller: wall / floor "
                 "| Backend CPU, one core | Target |\n"
              << "| --- | --- | --- | --- | --- | --- |\n";
    bool ok = true;
    std::vector<std::string> columns;
    std::vector<std::vector<SRun>> wakeRuns;
    for (const SSetting& setting : settings) {
        std::cerr << "quarn-wait-bench: L = " << setting.latency << ", " << setting.busyLoops << " busy loops\n";
        std::vector<SRun> wake;
        std::vector<SRun> plain;
        {
            CBusyLoops load(setting.busyLoops);
            // Interleaved, so both meet the same machine.
            for (int run = 0; run < plan.runs; ++run) {
                wake.push_back(MeasureVxUpdate(path, setting.latencyMicros, false, plan.frames));
                plain.push_back(MeasureVxUpdate(path, setting.latencyMicros, true, plan.frames));
                wake.back().bare = MeasureBareTimerWake(setting.latencyMicros, plan.frames);
            }
        }
        auto ratio = [](const SRun& r) { return r.Ratio(); };
        auto cpu = [](const SRun& r) { return r.CpuPercent(); };
        const bool runsOk = std::all_of(wake.begin(), wake.end(), [](const SRun& r) { return r.ok; })
            && std::all_of(plain.begin(), plain.end(), [](const SRun& r) { return r.ok; });
        ok = ok && runsOk;
        std::string target = setting.busyLoops == 0 ? "≤ " + Fixed(setting.target, 2) : "no worse than the poller";
        if (setting.busyLoops == 0 && setting.latencyMicros == 1000)
            target += ", CPU < " + Fixed(CPU_TARGET_PERCENT, 0) + " %";
        std::string met = "-";
        if (runsOk) {
            const double wakeRatio = Median(wake, ratio);
            bool good = setting.busyLoops == 0 ? wakeRatio <= setting.target : wakeRatio <= Median(plain, ratio);
            if (setting.busyLoops == 0 && setting.latencyMicros == 1000)
                good = good && Median(wake, cpu) < CPU_TARGET_PERCENT;
            met = good ? "met" : "not met";
        }
        const std::string load
            = setting.busyLoops ? std::to_string(setting.busyLoops) + " busy loops" : std::string("idle");
        columns.push_back(std::string(setting.latency) + ", " + load);
        wakeRuns.push_back(wake);
        std::cout << "| " << setting.latency << " | " << load << " | " << Spread(wake, ratio, 3) << " | "
                  << Spread(plain, ratio, 3) << " | " << Spread(wake, cpu, 1) << " % | " << target << ": " << met
                  << " |\n";
    }
    std::cout << "\nWhere the backend's time per reply goes, stamped on CLOCK_MONOTONIC: median of the runs "
                 "(lowest to highest)\n\n";
    PrintPhases(columns, wakeRuns, true);
    PrintPhases(columns, wakeRuns, false);
    std::cout << "Load average at the end: " << LoadAverage() << "\n";
    if (!ok)
        std::cerr << "quarn-wait-bench: a run did not complete; its figure is marked failed\n";
    return ok ? 0 : 1;
}
