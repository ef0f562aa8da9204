// quarn-bench: how fast the updater is, measured on the real clock against
// the emulated box, printed as a Markdown table. --quick shortens every run
// so that CI can check the benchmark still works; its figures mean little.

#include "BenchFiles.h"
#include "FirstFrameBench.h"
#include "HexLoadBench.h"
#include "IdleMonitorBench.h"
#include "ResultTable.h"
#include "UpdateRatioBench.h"
#include "WindowProgramBench.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace quarn::bench;
using quarn::CTempFolder;

namespace {

constexpr char USAGE[] = "usage: quarn-bench [--quick] [--window PROGRAM]\n"
                         "  --quick           short runs, for checking that the benchmark works\n"
                         "  --window PROGRAM  the window program to start off-screen (default: the\n"
                         "                    demo of the same build, when it has the window)\n";

struct SOptions {
    bool quick = false;
    bool windowGiven = false;
    std::string window = QUARN_WINDOW_PROGRAM;
};

struct SPlan {
    std::uint32_t vxFrames;
    int updateRepeats;
    double idleSeconds;
    std::uint32_t hexLoads;
    double windowSeconds;
};

constexpr SPlan FULL_PLAN = {4000, 3, 30.0, 200, 4.0};
constexpr SPlan QUICK_PLAN = {200, 1, 5.0, 20, 3.0};

constexpr double RATIO_TARGET_FAST = 1.25; // at 0.2 ms
constexpr double RATIO_TARGET_SLOW = 1.05; // at 1 ms
constexpr double IDLE_TARGET_PERCENT = 0.5;
constexpr double CPU_TARGET_PERCENT = 5; // the updating thread during a vx update at 1 ms
constexpr double HEX_LOAD_TARGET_MS = 5.0;
constexpr double PEAK_MEMORY_TARGET_MB = 80.0;
constexpr double FIRST_PAINT_TARGET_MS = 200.0;

std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Met(bool met) { return met ? "yes" : "no"; }

// The run with the middle ratio of `repeats`; not ok when any run failed.
SRatioRun MedianRun(int repeats, const std::function<SRatioRun()>& measure)
{
    std::vector<SRatioRun> runs;
    for (int i = 0; i < repeats; ++i)
        runs.push_back(measure());
    const bool allOk = std::all_of(runs.begin(), runs.end(), [](const SRatioRun& r) { return r.ok; });
    std::sort(runs.begin(), runs.end(), [](const SRatioRun& a, const SRatioRun& b) { return a.Ratio() < b.Ratio(); });
    SRatioRun median = runs[runs.size() / 2];
    median.ok = allOk;
    return median;
}

std::string RatioText(const SRatioRun& run)
{
    if (!run.ok)
        return "failed";
    return Fixed(run.Ratio(), 3) + " (" + Fixed(run.wallMs, 0) + " / " + Fixed(run.floorMs, 0) + " ms)";
}

std::string FirstLineOf(const char* file, const std::string& prefix)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) {
            const std::size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown";
}

void PrintMachine(std::ostream& out)
{
    const std::time_t now = std::time(nullptr);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    out << "Machine: " << FirstLineOf("/proc/cpuinfo", "model name") << ", " << std::thread::hardware_concurrency()
        << " cores; date " << date
        << "; load average at start: " << load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1))
        << "\n\n";
}

void Progress(const std::string& text) { std::cerr << "quarn-bench: " << text << std::endl; }

bool AddUpdateRows(CResultTable& table, const CTempFolder& folder, const SPlan& plan)
{
    struct SLatency {
        std::uint64_t micros;
        const char* label;
        double target;
    };
    const SLatency latencies[] = {{200, "0.2 ms", RATIO_TARGET_FAST}, {1000, "1 ms", RATIO_TARGET_SLOW}};
    bool ok = true;
    for (const SLatency& latency : latencies) {
        Progress("vx update at L = " + std::string(latency.label));
        const SRatioRun with = MedianRun(plan.updateRepeats,
                                         [&] { return MeasureVxUpdate(folder, latency.micros, true, plan.vxFrames); });
        const SRatioRun without = MedianRun(
            plan.updateRepeats, [&] { return MeasureVxUpdate(folder, latency.micros, false, plan.vxFrames); });
        table.Add(
            {"vx ESC update, " + std::to_string(plan.vxFrames) + " frames, L = " + latency.label + ": wall / floor",
             RatioText(with), RatioText(without), "≤ " + Fixed(latency.target, 2),
             with.ok ? Met(with.Ratio() <= latency.target) : "-"});
        // The updating thread's CPU time: its waits must sleep, not spin.
        table.Add({"vx ESC update, " + std::to_string(plan.vxFrames) + " frames, L = " + latency.label
                       + ": CPU of the updating thread",
                   with.ok ? Fixed(with.CpuPercent(), 1) + " %" : "failed",
                   without.ok ? Fixed(without.CpuPercent(), 1) + " %" : "failed",
                   latency.micros >= 1000 ? "< " + Fixed(CPU_TARGET_PERCENT, 0) + " %" : "",
                   with.ok && latency.micros >= 1000 ? Met(with.CpuPercent() < CPU_TARGET_PERCENT) : "-"});
        ok = ok && with.ok && without.ok;
        // Beside the ratio: how long before the first frame, once the box is
        // plugged in, at quarn-flash's pace and at the window's.
        const double backToBack = MeasureTimeToFirstFrame(folder, latency.micros, quarn::ECyclePace::BackToBack);
        const double windowPace = MeasureTimeToFirstFrame(folder, latency.micros, quarn::ECyclePace::Window);
        table.Add({std::string("vx ESC update, L = ") + latency.label
                       + ": box plugged in to first frame, quarn-flash's pace / the window's 300 ms cycle",
                   backToBack >= 0 ? Fixed(backToBack, 0) + " ms" : "failed",
                   windowPace >= 0 ? Fixed(windowPace, 0) + " ms" : "failed", "", "-"});
        ok = ok && backToBack >= 0 && windowPace >= 0;
    }
    for (const SLatency& latency : latencies) {
        Progress("box programming at L = " + std::string(latency.label));
        const SRatioRun with
            = MedianRun(plan.updateRepeats, [&] { return MeasureBoxProgramming(folder, latency.micros, true); });
        const SRatioRun without
            = MedianRun(plan.updateRepeats, [&] { return MeasureBoxProgramming(folder, latency.micros, false); });
        table.Add({std::string("Box programming, 53 pages, L = ") + latency.label + ": wall / floor", RatioText(with),
                   RatioText(without), "≤ " + Fixed(latency.target, 2),
                   with.ok ? Met(with.Ratio() <= latency.target) : "-"});
        ok = ok && with.ok && without.ok;
    }
    return ok;
}

std::string IdleFigure(const SIdleRun& idle)
{
    return idle.identified ? Fixed(idle.CpuPercent(), 3) + " % (" + Fixed(idle.cpuMs, 1) + " ms CPU in "
            + Fixed(idle.seconds, 1) + " s, " + Fixed(idle.probesPerSecond, 1) + " writes/s)"
                           : "failed";
}

bool AddIdleRows(CResultTable& table, const SPlan& plan)
{
    Progress("idle monitor for " + Fixed(plan.idleSeconds, 0) + " s");
    const SIdleRun idle = MeasureIdleMonitor(plan.idleSeconds);
    table.Add({"Idle monitor, box attached, ESC identified: CPU", IdleFigure(idle), "",
               "< " + Fixed(IDLE_TARGET_PERCENT, 1) + " %",
               idle.identified ? Met(idle.CpuPercent() < IDLE_TARGET_PERCENT) : "-"});
    Progress("idle monitor in REPAIR MODE with a silent box for " + Fixed(plan.idleSeconds, 0) + " s");
    const SIdleRun silent = MeasureIdleRepairSilentBox(plan.idleSeconds);
    table.Add({"Idle monitor, REPAIR MODE, PROGRAM BOX, box silent: CPU", IdleFigure(silent), "",
               "< " + Fixed(IDLE_TARGET_PERCENT, 1) + " %",
               silent.identified ? Met(silent.CpuPercent() < IDLE_TARGET_PERCENT) : "-"});
    return idle.identified && silent.identified;
}

bool AddHexLoadRow(CResultTable& table, const CTempFolder& folder, const SPlan& plan)
{
    Progress("LoadHexFile x " + std::to_string(plan.hexLoads));
    const SHexLoadRun hex = MeasureHexLoad(folder, plan.hexLoads);
    const std::string measured = hex.ok ? Fixed(hex.medianMs, 2) + " ms median (" + Fixed(hex.fastestMs, 2) + " to "
            + Fixed(hex.slowestMs, 2) + " ms, " + std::to_string(plan.hexLoads) + " loads)"
                                        : "failed";
    table.Add({"LoadHexFile, full image (pages 10-125)", measured, "", "< " + Fixed(HEX_LOAD_TARGET_MS, 0) + " ms",
               hex.ok ? Met(hex.medianMs < HEX_LOAD_TARGET_MS) : "-"});
    return hex.ok;
}

void AddWindowRows(CResultTable& table, const SOptions& options, const SPlan& plan)
{
    std::optional<SWindowRun> window;
    if (!options.window.empty() && (!options.quick || options.windowGiven)) {
        Progress("window program " + options.window);
        window = MeasureWindowProgram(options.window, plan.windowSeconds);
    }
    const std::string target = "< " + Fixed(PEAK_MEMORY_TARGET_MB, 0) + " MB";
    if (!window || !window->started) {
        const std::string why = window ? "did not start" : "not measured (no window program)";
        table.Add({"Peak memory, window program off-screen", why, "", target, "-"});
        table.Add({"Window start-up to first paint, off-screen", why, "",
                   "< " + Fixed(FIRST_PAINT_TARGET_MS, 0) + " ms", "-"});
        return;
    }
    table.Add({"Peak memory, window program off-screen (" + Fixed(plan.windowSeconds, 0) + " s)",
               Fixed(window->peakMb, 1) + " MB", "", target, Met(window->peakMb < PEAK_MEMORY_TARGET_MB)});
    table.Add({"Window start-up to first paint, off-screen",
               window->firstPaintMs ? Fixed(*window->firstPaintMs, 0) + " ms" : "no paint seen", "",
               "< " + Fixed(FIRST_PAINT_TARGET_MS, 0) + " ms",
               window->firstPaintMs ? Met(*window->firstPaintMs < FIRST_PAINT_TARGET_MS) : "no"});
}

} // namespace

int main(int argc, char** argv)
{
    SOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            options.quick = true;
        } else if (arg == "--window" && i + 1 < argc) {
            options.window = argv[++i];
            options.windowGiven = true;
        } else {
            std::cerr << USAGE;
            return arg == "--help" ? 0 : 2;
        }
    }
    const SPlan& plan = options.quick ? QUICK_PLAN : FULL_PLAN;

    PrintMachine(std::cout);
    CTempFolder folder("quarn-bench");
    CResultTable table;
    bool ok = AddUpdateRows(table, folder, plan);
    ok = AddIdleRows(table, plan) && ok;
    ok = AddHexLoadRow(table, folder, plan) && ok;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    table.Add({"Peak memory, benchmark process (core and emulated box)",
               Fixed(double(usage.ru_maxrss) / 1024.0, 1) + " MB", "", "< " + Fixed(PEAK_MEMORY_TARGET_MB, 0) + " MB",
               Met(double(usage.ru_maxrss) / 1024.0 < PEAK_MEMORY_TARGET_MB)});
    AddWindowRows(table, options, plan);

    table.Print(std::cout);
    if (!ok)
        std::cerr << "quarn-bench: a run did not complete; its figure is marked failed\n";
    return ok ? 0 : 1;
}
