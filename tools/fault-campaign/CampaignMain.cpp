// A fault campaign: complete updates from random vx, upd and HEX files
// against the emulated box, each with a random fault at a random write of the
// update or none, judged after every run by what the user saw against what
// the device holds. Exits non-zero on any false success or other broken rule.
// The same seed gives the same campaign.

#include "CampaignMain.h"
#include "CampaignRun.h"
#include "CampaignTable.h"
#include "FaultPlan.h"
#include "RunWatchdog.h"
#include "UpdateFiles.h"
#include "Verdict.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <random>
#include <string>

using namespace quarn;
using namespace quarn::campaign;

namespace {

// One ESC update in so many is given the box's own image, as a user may pick
// it through "All Files".
constexpr int BOX_IMAGE_FOR_THE_ESC_IN = 12;

void PrintUsage(const SCampaignSetup& setup)
{
    std::cerr << "usage: " << setup.name << " [--seed N] [--runs N] [--run N]\n"
              << "  --seed N  seed of the campaign (default 1)\n"
              << "  --runs N  number of runs (default " << setup.defaultRuns << ")\n"
              << "  --run N   replay run N of the seed alone, with its details\n";
}

struct SOptions {
    std::uint64_t seed = 1;
    // Zero only until ParseOptions puts the setup's default here.
    std::uint64_t runs = 0;
    // When set, this one run is made and `runs` is not used.
    std::optional<std::uint64_t> only;
};

// Digits only: an empty text, a sign or a blank gives nullopt, which ParseOptions turns into a
// refusal of the whole command line.
std::optional<std::uint64_t> ParseNumber(const char* text)
{
    const std::string value = text;
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::strtoull(value.c_str(), nullptr, 10);
}

// Reads the arguments as pairs of name and number. One bad pair refuses everything: "--seed 5
// --runs" fails because the last name has no value. An option given twice keeps its last value.
std::optional<SOptions> ParseOptions(int argc, char** argv, std::uint64_t defaultRuns)
{
    SOptions options;
    options.runs = defaultRuns;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc)
            return std::nullopt;
        // The extra step passes over the value, so the loop's own step lands on the next name.
        const std::optional<std::uint64_t> value = ParseNumber(argv[++i]);
        if (!value)
            return std::nullopt;
        if (name == "--seed")
            options.seed = *value;
        else if (name == "--runs")
            options.runs = *value;
        else if (name == "--run")
            options.only = *value;
        else
            return std::nullopt;
    }
    return options;
}

const char* VerdictName(EVerdict verdict)
{
    switch (verdict) {
    case EVerdict::Success:
        return "success";
    case EVerdict::ReportedFailure:
        return "failure reported";
    case EVerdict::FalseSuccess:
        return "FALSE SUCCESS";
    case EVerdict::FalseFailure:
        return "failure reported, device holds the file";
    }
    // Reached only by a value outside the enumeration. The switch has no default label, so a
    // compiler can warn when a new verdict is not named here.
    return "?";
}

// Prints the plan first, then what the run showed, then one line for each problem. A fault's own
// parameters are printed only for the fault kinds that use them.
void PrintDetails(std::ostream& out, std::uint64_t run, const SRunPlan& plan, const SUpdateFile& file,
                  const SRunOutcome& outcome, const SJudgement& judgement)
{
    out << "run " << run << ": " << UpdateKindOf(plan.kind).name;
    if (file.boxImageForm)
        out << " of the box's image (" << TEXT_FILE_FORMS[*file.boxImageForm].name << ")";
    out << ", " << file.writes << " writes, fault " << FaultName(plan.fault);
    // Zero stands for no particular write, so no number is printed.
    if (plan.atWrite != 0)
        out << " at write " << plan.atWrite;
    // The conversion makes the stream print a number; a byte type would go out as a character.
    if (plan.fault == EFaultKind::ReplyByte)
        out << " (byte " << int(plan.byte) << ")";
    if (plan.fault == EFaultKind::LateReturn)
        out << " (" << plan.restartMs << " ms)";
    if (plan.fault == EFaultKind::WaitRunsOut)
        out << " (" << plan.waitMs << " ms)";
    if (plan.move != EUserMove::None)
        out << ", move " << MoveName(plan.move);
    out << ", latency " << plan.latencyMicros << " us: " << VerdictName(judgement.verdict) << '\n';
    out << "  bar \"" << outcome.progressText << "\", " << outcome.writes << " writes, " << outcome.updateMicros / 1000
        << " ms";
    for (const SPortEvent& message : outcome.messages)
        out << ", box \"" << message.text << "\"";
    if (outcome.flashExit)
        out << ", quarn-flash exit " << *outcome.flashExit;
    out << '\n';
    for (const std::string& problem : judgement.problems)
        out << "  problem: " << problem << '\n';
}

} // namespace

namespace quarn::campaign {

// Draws, plays and judges the runs one after the other, then prints the table. Returns 0 when no
// run broke a rule, 1 when one did and 2 when the command line was refused.
int RunCampaign(int argc, char** argv, const SCampaignSetup& setup)
{
    const std::optional<SOptions> parsed = ParseOptions(argc, argv, setup.defaultRuns);
    if (!parsed) {
        PrintUsage(setup);
        return 2;
    }
    const SOptions& options = *parsed;

    CTempFolder folder("quarn-campaign");
    CCampaignTable table;
    CRunWatchdog watchdog;
    std::uint64_t skipped = 0;
    const std::uint64_t first = options.only.value_or(0);
    // The end is exclusive: "--run 7" covers 7 up to 8, thus run 7 alone, and "--runs 100" covers
    // 0 to 99.
    const std::uint64_t end = options.only ? first + 1 : options.runs;
    for (std::uint64_t run = first; run < end; ++run) {
        watchdog.Begin(run);
        // Each run has its own stream, so a run can be replayed alone.
        std::seed_seq seeds{std::uint32_t(options.seed), std::uint32_t(options.seed >> 32), std::uint32_t(run),
                            std::uint32_t(run >> 32)};
        // Every draw of the run comes from this generator in a fixed order: kind, box image or
        // not, file, plan, and last the old firmware in RunOnce. Adding, removing or moving a draw
        // changes what a known seed and run number replay.
        std::mt19937_64 random(seeds);
        const EUpdateKind kind = DrawUpdateKind(random);
        // A box update stops at the first condition and draws no number here.
        const bool boxImageForTheEsc
            = kind != EUpdateKind::Box && std::uniform_int_distribution<int>(1, BOX_IMAGE_FOR_THE_ESC_IN)(random) == 1;
        const SUpdateFile file = boxImageForTheEsc ? MakeBoxImageForTheEsc(random, folder, kind)
            : kind == EUpdateKind::Vx              ? MakeVxFile(random, folder)
            : kind == EUpdateKind::Upd             ? MakeUpdFile(random, folder)
                                                   : MakeHexFile(random, folder);
        const SRunPlan plan = DrawPlan(random, kind, file);
        // Tested only after the plan is drawn, and without using up a number, so the same seed and
        // run number give the same plan whichever setup runs them. A skipped run does not enter
        // the table.
        if (!setup.faultFits(plan.fault)) {
            ++skipped;
            continue;
        }
        SRunOutcome outcome;
        SJudgement judgement;
        // An exception ends only its own run: it becomes a problem in the judgement, so the run
        // still enters the table, is printed and makes the campaign fail.
        try {
            // The run's box and session use the bench's clock by reference, so the bench has to
            // outlive RunOnce.
            const std::unique_ptr<CRunBench> bench = setup.makeBench(); // a fresh clock for every run
            outcome = RunOnce(plan, file, random, *bench);
            judgement = Judge(plan, file, outcome);
        } catch (const std::exception& error) {
            judgement.problems.push_back(std::string("exception: ") + error.what());
        }
        table.Add(plan, file, judgement);
        // A replayed run is printed whatever its verdict; in a whole campaign only the runs that
        // broke a rule are.
        if (options.only || judgement.verdict == EVerdict::FalseSuccess || !judgement.problems.empty())
            PrintDetails(std::cout, run, plan, file, outcome, judgement);
    }

    std::cout << "\n" << setup.name << ", seed " << options.seed << ", " << table.Runs() << " runs";
    if (skipped > 0)
        std::cout << " (" << skipped << " drawn runs left out: their fault does not apply here)";
    std::cout << "\n\n";
    table.Print(std::cout);
    const bool clean = table.FalseSuccesses() == 0 && table.RunsWithProblems() == 0;
    std::cout << (clean ? "\nno false success, no broken rule\n" : "\nFAILED\n");
    return clean ? 0 : 1;
}

} // namespace quarn::campaign
