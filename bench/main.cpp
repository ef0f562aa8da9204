// quarn-bench: how fast the updater is, measured on the real clock against
// the emulated box, printed as a Markdown table. --quick shortens every run
// so that CI can check the benchmark still works; its figures mean little.

#include "BenchFiles.h"
#include "EscReactionBench.h"
#include "FirstFrameBench.h"
#include "FlashProcessBench.h"
#include "HexLoadBench.h"
#include "IdleMonitorBench.h"
#include "ResultTable.h"
#include "SlowSink.h"
#include "UpdateRatioBench.h"
#include "WindowProgramBench.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quarn::bench;
using quarn::CTempFolder;
using quarn::ECyclePace;
using quarn::LINK_BOX_OPEN;
using quarn::TARGET_BOX;

namespace {

constexpr char USAGE[] = "usage: quarn-bench [--quick] [--window PROGRAM] [--flash PROGRAM]\n"
                         "  --quick           short runs, for checking that the benchmark works\n"
                         "  --window PROGRAM  the window program to start off-screen (default: the\n"
                         "                    demo of the same build, when it has the window)\n"
                         "  --flash PROGRAM   the quarn-flash to start (default: the one of the same\n"
                         "                    build, when it has one)\n";

// windowGiven records that --window was used, because AddWindowRows skips the built-in default in
// a quick run but not a program asked for by name. Either path may be empty, which counts as
// having no such program.
struct SOptions {
    bool quick = false;
    bool windowGiven = false;
    std::string window = QUARN_WINDOW_PROGRAM;
    std::string flash = QUARN_FLASH_PROGRAM;
};

// How long or how often each measurement runs. The two plans below fill it by position, so a new
// field needs its value at the same place in both. Both repeat counts must be at least 1, as the
// medians index into the list of runs.
struct SPlan {
    std::uint32_t vxFrames;
    int updateRepeats;
    int traceRepeats;
    double idleSeconds;
    std::uint32_t hexLoads;
    double windowSeconds;
    int escReactions;
};

// In full: 4000 frames per vx update, the median of 3 runs (5 for the trace rows), 30 s for each
// idle state, 200 hex loads, 4 s of the window program and 20 ESCs for each pace.
constexpr SPlan FULL_PLAN = {4000, 3, 5, 30.0, 200, 4.0, 20};
constexpr SPlan QUICK_PLAN = {200, 1, 1, 3.0, 20, 3.0, 2};

constexpr double RATIO_TARGET_FAST = 1.25; // at 0.2 ms
constexpr double RATIO_TARGET_SLOW = 1.05; // at 1 ms
constexpr double IDLE_TARGET_PERCENT = 0.1;
constexpr double IDLE_TARGET_WAKE_UPS_PER_SECOND = 20;
constexpr double CPU_TARGET_PERCENT = 5; // the updating thread during a vx update at 1 ms
constexpr double HEX_LOAD_TARGET_MS = 5.0;
constexpr double PEAK_MEMORY_TARGET_MB = 80.0;
constexpr double FIRST_PAINT_TARGET_MS = 200.0;
constexpr double FIRST_FRAME_RATIO_TARGET = 1.5;
// A traced update may take at most 1 % longer than an untraced one: 1010 ms against 1000 ms just
// passes.
constexpr double TRACE_RATIO_TARGET = 1.01;
constexpr std::uint64_t SLOW_SINK_PAUSE_MICROS = 2000;
constexpr double CHECK_PEAK_TARGET_MB = 24.0;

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
    // The whole middle run is returned, so that the wall and floor times printed beside the ratio
    // belong to it. Three runs give index 1 and a single run gives index 0; an even count gives
    // the upper of the two in the middle.
    SRatioRun median = runs[runs.size() / 2];
    // One failed run spoils the result even when the middle one went well, because a failed run's
    // times would have shifted the order.
    median.ok = allOk;
    return median;
}

// A wall time of 2500 ms over a floor of 2000 ms gives "1.250 (2500 / 2000 ms)".
std::string RatioText(const SRatioRun& run)
{
    if (!run.ok)
        return "failed";
    return Fixed(run.Ratio(), 3) + " (" + Fixed(run.wallMs, 0) + " / " + Fixed(run.floorMs, 0) + " ms)";
}

// Gives the value from the first line that starts with `prefix`, or the whole line when it has no
// colon. A file that cannot be opened yields no lines and so ends as "unknown", like one without a
// match.
std::string FirstLineOf(const char* file, const std::string& prefix)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) {
            // The + 2 steps over the colon and the space after it, so "model name : ABC" gives
            // "ABC".
            const std::size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown";
}

// Called before any measurement, so that the load average shows what else the machine was doing
// and not the benchmark's own work.
void PrintMachine(std::ostream& out)
{
    const std::time_t now = std::time(nullptr);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    // The three nested searches below find the third space: "0.10 0.20 0.30 1/234 567" is cut to
    // "0.10 0.20 0.30". If the file cannot be read, the text stays empty and the cut gives an
    // empty string.
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    out << "Machine: " << FirstLineOf("/proc/cpuinfo", "model name") << ", " << std::thread::hardware_concurrency()
        << " cores; date " << date
        << "; load average at start: " << load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1))
        << "\n\n";
}

// Goes to the error output so that standard output holds only the report, and is flushed at once
// so that the step is visible while it runs.
void Progress(const std::string& text) { std::cerr << "quarn-bench: " << text << std::endl; }

// Each figure is taken with early wake on and off: the first fills the measured column and is the
// one held against the target, the second stands beside it for comparison. The result is false
// only when a run failed; a missed target shows in the table and does not change it.
bool AddUpdateRows(CResultTable& table, const CTempFolder& folder, const SPlan& plan)
{
    struct SLatency {
        std::uint64_t micros;
        const char* label;
        double target;
    };
    // The label is what the rows print for `micros`, so the two must be changed together.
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
        // Both variants must complete, although only the one with early wake is judged.
        ok = ok && with.ok && without.ok;
        // Beside the ratio: how long before the first frame, once the box is
        // plugged in, at quarn-flash's pace and at the window's.
        const SFirstFrameRun backToBack
            = MeasureTimeToFirstFrame(folder, latency.micros, quarn::ECyclePace::BackToBack);
        const SFirstFrameRun windowPace = MeasureTimeToFirstFrame(folder, latency.micros, quarn::ECyclePace::Window);
        // This row compares the two paces and has no target, hence the dash for its verdict.
        table.Add({std::string("vx ESC update, L = ") + latency.label
                       + ": box plugged in to first frame, quarn-flash's pace / the window's 300 ms cycle",
                   backToBack.ok ? Fixed(backToBack.firstFrameMs, 0) + " ms" : "failed",
                   windowPace.ok ? Fixed(windowPace.firstFrameMs, 0) + " ms" : "failed", "", "-"});
        // Only the back-to-back pace is held to this target. The second time in the brackets is a
        // difference: a handshake at 120 ms and a first frame at 220 ms print as 120.0 / 100.0 ms.
        table.Add({std::string("vx ESC update, L = ") + latency.label
                       + ", quarn-flash's pace: box plugged in to handshake / handshake to first frame",
                   backToBack.ok ? Fixed(backToBack.Ratio(), 2) + " (" + Fixed(backToBack.handshakeMs, 1) + " / "
                           + Fixed(backToBack.firstFrameMs - backToBack.handshakeMs, 1) + " ms)"
                                 : "failed",
                   "", "≤ " + Fixed(FIRST_FRAME_RATIO_TARGET, 1),
                   backToBack.ok ? Met(backToBack.Ratio() <= FIRST_FRAME_RATIO_TARGET) : "-"});
        ok = ok && backToBack.ok && windowPace.ok;
    }
    // A second loop keeps the box rows together below the vx rows. The 53 pages in the label are
    // pages 10 to 62, both included: 62 - 10 + 1.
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

// A run that did not settle has no meaningful figures, so it prints as failed and AddIdleRows
// gives it no verdict.
std::string IdleFigure(const SIdleRun& idle)
{
    return idle.settled ? Fixed(idle.CpuPercent(), 3) + " %, " + Fixed(idle.WakeUpsPerSecond(), 1) + " wake-ups/s ("
            + Fixed(idle.cpuMs, 1) + " ms CPU in " + Fixed(idle.seconds, 1) + " s, " + Fixed(idle.probesPerSecond, 1)
            + " writes/s)"
                        : "failed";
}

// Measures one idle state after another, each for the plan's full idle time, so seven rows of 30 s
// take at least 210 s in a full run. The result is false when a state did not settle, not when a
// limit was exceeded.
bool AddIdleRows(CResultTable& table, const SPlan& plan)
{
    struct SIdleRow {
        const char* figure;
        SIdleState state;
    };
    const SIdleState escGone{.escAttached = false, .linkState = LINK_BOX_OPEN};
    const SIdleState repairEscGone{.repair = true, .escAttached = false, .linkState = LINK_BOX_OPEN};
    const SIdleState silentBox{
        .target = TARGET_BOX, .repair = true, .silentLookAlike = true, .linkState = LINK_BOX_OPEN};
    // Takes the state by value, so the window rows that share escGone, silentBox and repairEscGone
    // keep their own pace.
    auto atFlashPace = [](SIdleState state) {
        state.pace = ECyclePace::BackToBack;
        return state;
    };
    const SIdleRow rows[] = {
        {"Idle, window (and quarn-flash --repeat while the loaded ESC is still on): ESC identified", {}},
        {"Idle, window: ESC chosen, no ESC behind the box", escGone},
        {"Idle, window: REPAIR MODE, PROGRAM BOX, box silent", silentBox},
        {"Idle, window: REPAIR MODE, ESC chosen, no ESC behind the box", repairEscGone},
        {"Idle, quarn-flash waiting for an ESC (--esc, and between ESCs with --repeat)", atFlashPace(escGone)},
        {"Idle, quarn-flash: REPAIR MODE, PROGRAM BOX, box silent", atFlashPace(silentBox)},
        {"Idle, quarn-flash waiting for an ESC in REPAIR MODE (--repair --esc)", atFlashPace(repairEscGone)},
    };
    bool ok = true;
    for (const SIdleRow& row : rows) {
        Progress(std::string(row.figure) + " for " + Fixed(plan.idleSeconds, 0) + " s");
        const SIdleRun idle = MeasureIdle(row.state, plan.idleSeconds);
        // Both limits must hold: 0.05 % CPU with 25 wake-ups per second is a miss.
        const bool met
            = idle.CpuPercent() < IDLE_TARGET_PERCENT && idle.WakeUpsPerSecond() < IDLE_TARGET_WAKE_UPS_PER_SECOND;
        table.Add({row.figure, IdleFigure(idle), "",
                   "< " + Fixed(IDLE_TARGET_PERCENT, 1) + " %, < " + Fixed(IDLE_TARGET_WAKE_UPS_PER_SECOND, 0)
                       + " wake-ups/s",
                   idle.settled ? Met(met) : "-"});
        ok = ok && idle.settled;
    }
    return ok;
}

// Reports how quickly an ESC put on is identified, at each pace. There is no target, so the
// verdict is a dash and only a failed measurement makes the result false.
bool AddEscReactionRows(CResultTable& table, const SPlan& plan)
{
    struct SReactionRow {
        const char* figure;
        ECyclePace pace;
    };
    const SReactionRow rows[] = {
        {"REPAIR MODE, ESC chosen, window: ESC put on to identified", ECyclePace::Window},
        {"REPAIR MODE, ESC chosen, quarn-flash's pace: ESC put on to identified", ECyclePace::BackToBack},
    };
    bool ok = true;
    for (const SReactionRow& row : rows) {
        Progress(std::string(row.figure) + ", " + std::to_string(plan.escReactions) + " ESCs");
        const SEscReaction reaction = MeasureEscReaction(row.pace, plan.escReactions);
        table.Add({row.figure,
                   reaction.ok ? "median " + Fixed(reaction.Median(), 0) + " ms (" + Fixed(reaction.Min(), 0) + " to "
                           + Fixed(reaction.Max(), 0) + " ms, " + std::to_string(reaction.millis.size()) + " ESCs)"
                               : "failed",
                   "", "", "-"});
        ok = ok && reaction.ok;
    }
    return ok;
}

// Compares the wall time of traced updates with that of untraced ones, all with early wake on and
// the same latency, so that tracing is the only difference between them.
bool AddTraceRows(CResultTable& table, const CTempFolder& folder, const SPlan& plan)
{
    constexpr std::uint64_t LATENCY_MICROS = 200;
    Progress("vx update at L = 0.2 ms, untraced and traced");
    std::vector<SRatioRun> plain;
    std::vector<SRatioRun> toFile;
    std::vector<SRatioRun> toSlowSink;
    const std::string tracePath = folder.PathOf("bench-trace.jsonl");
    // Each turn runs all three kinds, so a slow change in the machine's load touches the three
    // medians alike instead of falling on one of them.
    for (int i = 0; i < plan.traceRepeats; ++i) {
        plain.push_back(MeasureVxUpdate(folder, LATENCY_MICROS, true, plan.vxFrames));
        {
            // The block closes the file, and so writes out what it still buffers, before the next
            // run is timed. Each turn overwrites the trace of the one before.
            std::ofstream file(tracePath, std::ios::trunc);
            toFile.push_back(MeasureVxUpdate(folder, LATENCY_MICROS, true, plan.vxFrames, &file));
        }
        CSlowSink slow(SLOW_SINK_PAUSE_MICROS);
        std::ostream sink(&slow);
        toSlowSink.push_back(MeasureVxUpdate(folder, LATENCY_MICROS, true, plan.vxFrames, &sink));
    }
    // Sorts by wall time, unlike MedianRun, because wall times are what these rows divide. The
    // list is taken by value, so the caller's order is untouched.
    const auto median = [](std::vector<SRatioRun> runs) {
        const bool allOk = std::all_of(runs.begin(), runs.end(), [](const SRatioRun& r) { return r.ok; });
        std::sort(runs.begin(), runs.end(), [](const SRatioRun& a, const SRatioRun& b) { return a.wallMs < b.wallMs; });
        SRatioRun middle = runs[runs.size() / 2];
        middle.ok = allOk;
        return middle;
    };
    const SRatioRun untraced = median(plain);
    bool ok = untraced.ok;
    struct STraced {
        std::string sink;
        SRatioRun run;
    };
    const STraced traced[] = {
        {"to a file", median(toFile)},
        {"to a sink that takes 4 KB per " + Fixed(SLOW_SINK_PAUSE_MICROS / 1000.0, 0) + " ms", median(toSlowSink)},
    };
    for (const STraced& row : traced) {
        const bool measured = untraced.ok && row.run.ok;
        // Divides only when both medians are good, which keeps a failed run's zero wall time out
        // of the division. 1008 ms over 1000 ms gives 1.008 and meets the target; 1015 ms gives
        // 1.015 and does not.
        const double ratio = measured ? row.run.wallMs / untraced.wallMs : 0;
        table.Add({"vx ESC update, " + std::to_string(plan.vxFrames) + " frames, L = 0.2 ms, traced " + row.sink
                       + ": wall / untraced wall (medians of " + std::to_string(plan.traceRepeats) + ")",
                   measured
                       ? Fixed(ratio, 3) + " (" + Fixed(row.run.wallMs, 0) + " / " + Fixed(untraced.wallMs, 0) + " ms)"
                       : "failed",
                   "", "≤ " + Fixed(TRACE_RATIO_TARGET, 2), measured ? Met(ratio <= TRACE_RATIO_TARGET) : "-"});
        ok = ok && row.run.ok;
    }
    return ok;
}

// Carries the memory figure from the start of main to the row printed near its end. peakMb stays
// empty when there was no quarn-flash to run, and an empty one beside a usable quarn-flash is
// printed as failed.
struct SCheckPeak {
    std::optional<double> peakMb;
    double fileMb = 0;
};

// Asked both when measuring and when printing, so that the two agree on whether there is a
// program. An empty path is ruled out before the file system is asked.
bool FlashGiven(const SOptions& options)
{
    return !options.flash.empty() && ::access(options.flash.c_str(), X_OK) == 0;
}

// Kept apart from AddFlashProcessRows because it has to run before the other measurements, while
// its row belongs with the other quarn-flash figures.
SCheckPeak MeasureCheckPeak(const CTempFolder& folder, const SOptions& options)
{
    SCheckPeak check;
    if (FlashGiven(options)) {
        Progress("quarn-flash --check on a file at the size limit");
        check.peakMb = MeasureCheckPeakMb(options.flash, folder, check.fileMb);
    }
    return check;
}

// Without a quarn-flash both rows still appear, marked as not measured, so the table keeps its
// shape. Nothing is returned, so these rows do not affect the exit code.
void AddFlashProcessRows(CResultTable& table, const CTempFolder& folder, const SOptions& options,
                         const SCheckPeak& check)
{
    if (!FlashGiven(options)) {
        table.Add({"quarn-flash --emulated --esc: process start to handshake / handshake to first frame",
                   "not measured (no quarn-flash)", "", "≤ " + Fixed(FIRST_FRAME_RATIO_TARGET, 1), "-"});
        table.Add({"quarn-flash --check, 16 MiB vx file: peak memory", "not measured (no quarn-flash)", "",
                   "< " + Fixed(CHECK_PEAK_TARGET_MB, 0) + " MB", "-"});
        return;
    }
    Progress("quarn-flash --emulated --esc, first frame");
    const SFlashFirstFrame first = MeasureFlashFirstFrame(options.flash, folder);
    // firstFrameMs and handshakeMs count from the end of the start-up, so startUpMs is added for
    // times since the process began. With 30, 90 and 190 ms for start-up, handshake and first
    // frame, the brackets show (30.0 + 90.0) / 100.0 ms and a first frame at 220 ms.
    table.Add({"quarn-flash --emulated --esc: process start to handshake / handshake to first frame",
               first.ok ? Fixed(first.Ratio(), 2) + " ((" + Fixed(first.startUpMs, 1) + " + "
                       + Fixed(first.handshakeMs, 1) + ") / " + Fixed(first.firstFrameMs - first.handshakeMs, 1)
                       + " ms; first frame at " + Fixed(first.startUpMs + first.firstFrameMs, 0) + " ms)"
                        : "failed",
               "", "≤ " + Fixed(FIRST_FRAME_RATIO_TARGET, 1),
               first.ok ? Met(first.Ratio() <= FIRST_FRAME_RATIO_TARGET) : "-"});
    table.Add({"quarn-flash --check, " + Fixed(check.fileMb, 1) + " MiB vx file: peak memory",
               check.peakMb ? Fixed(*check.peakMb, 1) + " MB" : "failed", "",
               "< " + Fixed(CHECK_PEAK_TARGET_MB, 0) + " MB",
               check.peakMb ? Met(*check.peakMb < CHECK_PEAK_TARGET_MB) : "-"});
}

// The median alone is held against the target; the fastest and slowest loads are printed to show
// the spread, and a single slow load does not cause a miss.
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
    // Stays empty in two cases that print alike: the measurement was skipped, or
    // MeasureWindowProgram found no executable file at the path.
    std::optional<SWindowRun> window;
    // A quick run leaves out the default program and starts a window only when --window names one.
    if (!options.window.empty() && (!options.quick || options.windowGiven)) {
        Progress("window program " + options.window);
        window = MeasureWindowProgram(options.window, plan.windowSeconds);
    }
    const std::string target = "< " + Fixed(PEAK_MEMORY_TARGET_MB, 0) + " MB";
    if (!window || !window->started) {
        // A value that is present but not started means that the file was there and launching it
        // failed.
        const std::string why = window ? "did not start" : "not measured (no window program)";
        table.Add({"Peak memory, window program off-screen", why, "", target, "-"});
        table.Add({"Window start-up to first paint, off-screen", why, "",
                   "< " + Fixed(FIRST_PAINT_TARGET_MS, 0) + " ms", "-"});
        return;
    }
    table.Add({"Peak memory, window program off-screen (" + Fixed(plan.windowSeconds, 0) + " s)",
               Fixed(window->peakMb, 1) + " MB", "", target, Met(window->peakMb < PEAK_MEMORY_TARGET_MB)});
    // A program that ran without a visible paint gets "no" and not a dash: it had the whole run
    // time and did not meet the target.
    table.Add({"Window start-up to first paint, off-screen",
               window->firstPaintMs ? Fixed(*window->firstPaintMs, 0) + " ms" : "no paint seen", "",
               "< " + Fixed(FIRST_PAINT_TARGET_MS, 0) + " ms",
               window->firstPaintMs ? Met(*window->firstPaintMs < FIRST_PAINT_TARGET_MS) : "no"});
}

} // namespace

int main(int argc, char** argv)
{
    SOptions options;
    // An option that lacks its value, such as --window at the end of the line, falls through to
    // the usage text and exit code 2. --help takes the same branch but exits with 0.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            options.quick = true;
        } else if (arg == "--window" && i + 1 < argc) {
            options.window = argv[++i];
            options.windowGiven = true;
        } else if (arg == "--flash" && i + 1 < argc) {
            options.flash = argv[++i];
        } else {
            std::cerr << USAGE;
            return arg == "--help" ? 0 : 2;
        }
    }
    const SPlan& plan = options.quick ? QUICK_PLAN : FULL_PLAN;

    PrintMachine(std::cout);
    CTempFolder folder("quarn-bench");
    CResultTable table;
    // First, while this process is small (see MeasureCheckPeakMb).
    const SCheckPeak check = MeasureCheckPeak(folder, options);
    // From the second call on, the function stands to the left of `&& ok`, so it runs even after
    // an earlier failure. The other way round, the first failure would skip every later
    // measurement.
    bool ok = AddUpdateRows(table, folder, plan);
    ok = AddIdleRows(table, plan) && ok;
    ok = AddEscReactionRows(table, plan) && ok;
    ok = AddHexLoadRow(table, folder, plan) && ok;
    // ru_maxrss is the highest value since the process began and never falls, so the place of this
    // call decides which measurements it covers. Linux gives it in KB, hence the division.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    table.Add({"Peak memory, benchmark process (core and emulated box)",
               Fixed(double(usage.ru_maxrss) / 1024.0, 1) + " MB", "", "< " + Fixed(PEAK_MEMORY_TARGET_MB, 0) + " MB",
               Met(double(usage.ru_maxrss) / 1024.0 < PEAK_MEMORY_TARGET_MB)});
    // After the peak above: a trace's queue and the large file written for
    // the check are not the core's.
    ok = AddTraceRows(table, folder, plan) && ok;
    AddFlashProcessRows(table, folder, options, check);
    AddWindowRows(table, options, plan);

    // The rows are held until now, so the table comes out in one piece after all the progress
    // lines.
    table.Print(std::cout);
    if (!ok)
        std::cerr << "quarn-bench: a run did not complete; its figure is marked failed\n";
    // 0 means that the runs counted in `ok` completed, even if targets were missed; 1 means that
    // one of them failed.
    return ok ? 0 : 1;
}
