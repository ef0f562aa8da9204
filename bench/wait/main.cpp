// quarn-wait-bench: the program's own wait path timed. The backend for real
// boxes (CLibUsbXpress and its box connection) runs an ESC update from a vx
// file over a transport whose IN transfer completes when the emulated box's
// reply is due, as the kernel completes it; beside it, in the same run, the
// same backend paused by a plain 1 ms sleep between polls. Each is measured
// on an idle machine and with two busy loops running, several times, and
// printed as the median with the spread.

#include "BenchFiles.h"
#include "KernelWakeTransport.h"

#include "emulator/ForwardingUsb.h"
#include "emulator/ScriptedWindowPort.h"
#include "link/libusb/LibUsbXpress.h"
#include "monitor/Session.h"
#include "update/EscProgress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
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
constexpr std::uint64_t VX_WRITES_BEFORE_FRAMES = 3;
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

struct SRun {
    bool ok = false;
    double wallMs = 0;
    double floorMs = 0;
    double cpuMs = 0; // of the thread that runs the update: program, backend, transport and box
    double Ratio() const { return wallMs / floorMs; }
    double CpuPercent() const { return 100.0 * cpuMs / wallMs; }
};

SRun MeasureVxUpdate(const std::string& path, std::uint64_t latencyMicros, bool plain, std::uint32_t frames)
{
    CRealClock clock;
    SEmulatedBoxConfig config;
    config.replyLatencyMicros = latencyMicros;
    CEmulatedBox box(clock, config);
    CLibUsbXpress backend(std::make_unique<CKernelWakeTransport>(box, clock));
    CPlainPoller poller(backend);
    CScriptedWindowPort port;
    CSession session(plain ? static_cast<CUsbXpress&>(poller) : backend, clock, port);
    session.m_nTarget = TARGET_ESC;
    for (int cycle = 0; cycle < IDENTIFY_CYCLES && session.m_nLinkState != LINK_IDENTIFIED; ++cycle)
        session.MonitorCycle();
    SRun run;
    if (session.m_nLinkState != LINK_IDENTIFIED)
        return run;

    port.ResetProgress();
    port.QueueFileAnswer(path);
    const std::uint64_t writesBefore = box.WriteCount();
    const double cpuBefore = ThreadCpuMs();
    const auto start = std::chrono::steady_clock::now();
    session.RunUpdate();
    run.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    run.cpuMs = ThreadCpuMs() - cpuBefore;

    const std::uint64_t replies = box.WriteCount() - writesBefore;
    run.ok = port.ProgressText() == ESC_LOADED_TEXT && box.EscFlash().size() == frames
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
    // The emulated URB completes when the reply is due, as the device's
    // interrupt would complete it; the kernel's default timer slack (50 µs)
    // on the sleep that stands for it would make the device late, not the
    // program slow.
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
    std::cout << "vx ESC update, " << plan.frames << " frames, through the backend's wait path; median of " << plan.runs
              << " runs (lowest to highest)\n\n"
              << "| Reply latency | Load | Backend, kernel wake-up: wall / floor | Plain 1 ms poller: wall / floor "
                 "| Backend CPU, one core | Target |\n"
              << "| --- | --- | --- | --- | --- | --- |\n";
    bool ok = true;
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
        std::cout << "| " << setting.latency << " | "
                  << (setting.busyLoops ? std::to_string(setting.busyLoops) + " busy loops" : std::string("idle"))
                  << " | " << Spread(wake, ratio, 3) << " | " << Spread(plain, ratio, 3) << " | "
                  << Spread(wake, cpu, 1) << " % | " << target << ": " << met << " |\n";
    }
    if (!ok)
        std::cerr << "quarn-wait-bench: a run did not complete; its figure is marked failed\n";
    return ok ? 0 : 1;
}
