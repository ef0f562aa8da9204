/*
 * Turns session-sim's command line into one SSimOptions, the plan that the simulator then plays.
 * ReadCommandLine walks the arguments and calls back with an option's code and value; the callback
 * checks the value and stores it, and the emulated box's options land in options.emulation through
 * the same call. Steps are appended as they come, so their order on the command line is their
 * order of play. A rule that ties two options together is checked only once the whole line has
 * been read.
 */
#include "SimOptions.h"

#include "common/CommandLine.h"
#include "common/OptionValues.h"
#include "monitor/Session.h"

#include <vector>

namespace quarn {

namespace {

// Ends with a heading for the emulated box's options, because SimUsage appends their text straight
// after it.
constexpr char USAGE_HEAD[]
    = "usage: session-sim [--target none|box|esc] [--repair] [--cycles N] [--after-cycles N]\n"
      "                   [--transcript] [--file PATH] [--cancel] [--step ACTION]...\n"
      "                   [emulated box options]\n"
      "\n"
      "--step ACTION replays a user's moves between worker cycles, in the order given,\n"
      "after the --cycles and --after-cycles cycles; with any step, SELECT is pressed\n"
      "only by a step. ACTION is one of:\n"
      "  target=box|esc|none   a click on PROGRAM BOX or ESC (none: neither chosen)\n"
      "  repair=on|off         REPAIR MODE ticked or unticked\n"
      "  select                SELECT pressed; the file dialog is answered with --file\n"
      "  cycle, cycle=N        one worker cycle, or N of them; an update runs in the\n"
      "                        cycle after an accepted SELECT\n"
      "Example, SELECT right after a click on ESC:\n"
      "  session-sim --target box --cycles 5 --file esc.vx --step target=esc --step select --step cycle=3\n"
      "\n"
      "The emulated box's options:\n";

// The codes tie a row of SIM_OPTIONS to a case in ParseSimOptions; a new option needs all three.
// They start at 1 because getopt_long itself returns 0 for an option that sets a flag.
enum ESimCode : int {
    CODE_TARGET = 1,
    CODE_REPAIR,
    CODE_TRANSCRIPT,
    CODE_CANCEL,
    CODE_CYCLES,
    CODE_AFTER,
    CODE_FILE,
    CODE_STEP
};

const std::vector<option> SIM_OPTIONS = {
    {"target", required_argument, nullptr, CODE_TARGET},   {"repair", no_argument, nullptr, CODE_REPAIR},
    {"transcript", no_argument, nullptr, CODE_TRANSCRIPT}, {"cancel", no_argument, nullptr, CODE_CANCEL},
    {"cycles", required_argument, nullptr, CODE_CYCLES},   {"after-cycles", required_argument, nullptr, CODE_AFTER},
    {"file", required_argument, nullptr, CODE_FILE},       {"step", required_argument, nullptr, CODE_STEP},
};

// A number of monitor cycles; false with `error` naming the option.
bool TakeCycles(const char* value, const char* name, std::uint32_t& cycles, std::string& error)
{
    // A missing value is refused the same way as one that is not a number, and `cycles` then keeps
    // what it had.
    const auto count = value ? ParseCount(value, UINT32_MAX) : std::nullopt;
    if (!count)
        return error = std::string(name) + " takes a number up to 4294967295", false;
    cycles = std::uint32_t(*count);
    return true;
}

// One --step ACTION; false with `error` saying what is wrong.
bool TakeStep(const std::string& action, std::vector<SSimStep>& steps, std::string& error)
{
    using EKind = SSimStep::EKind;
    // Only whole words match, so "target=BOX" or "target=" falls through to the refusal at the
    // end, which quotes the action.
    if (action == "target=box" || action == "target=esc" || action == "target=none") {
        const std::uint32_t target = action == "target=box" ? TARGET_BOX
            : action == "target=esc"                        ? TARGET_ESC
                                                            : TARGET_NONE;
        steps.push_back({EKind::Target, target});
        return true;
    }
    if (action == "repair=on" || action == "repair=off") {
        steps.push_back({EKind::Repair, action == "repair=on" ? 1u : 0u});
        return true;
    }
    if (action == "select") {
        steps.push_back({EKind::Select, 0});
        return true;
    }
    if (action == "cycle") {
        steps.push_back({EKind::Cycle, 1});
        return true;
    }
    // Tests for the prefix alone; the number starts six characters in, so "cycle=3" hands "3" to
    // TakeCycles, and "cycle=" hands it an empty text.
    if (action.rfind("cycle=", 0) == 0) {
        // The step is added only after its number has been accepted, so a refused one leaves the
        // list as it was.
        SSimStep step{EKind::Cycle, 1};
        if (!TakeCycles(action.c_str() + 6, "--step cycle=", step.value, error))
            return false;
        steps.push_back(step);
        return true;
    }
    error = "--step takes target=box|esc|none, repair=on|off, select, cycle or cycle=N, not " + action;
    return false;
}

} // namespace

std::string SimUsage() { return std::string(USAGE_HEAD) + EMULATED_OPTIONS_USAGE; }

std::optional<SSimOptions> ParseSimOptions(int argc, char** argv, std::string& error)
{
    SSimOptions options;
    // Returns true when the option is accepted. Refusals use the comma operator to set the text
    // and yield false in one statement.
    auto take = [&](int code, const char* value, std::string& refusal) {
        const std::string text = value ? value : "";
        switch (code) {
        case CODE_TARGET:
            if (text != "none" && text != "box" && text != "esc")
                return refusal = "--target takes none, box or esc", false;
            options.target = text == "box" ? TARGET_BOX : text == "esc" ? TARGET_ESC : TARGET_NONE;
            return true;
        case CODE_REPAIR:
            // The assignment's own value, true, is also the answer that the option was accepted.
            return options.repair = true;
        case CODE_TRANSCRIPT:
            return options.transcript = true;
        case CODE_CANCEL:
            return options.cancel = true;
        case CODE_CYCLES:
            return TakeCycles(value, "--cycles", options.cycles, refusal);
        case CODE_AFTER:
            return TakeCycles(value, "--after-cycles", options.afterCycles, refusal);
        case CODE_STEP:
            return TakeStep(text, options.steps, refusal);
        case CODE_FILE:
            // Tests the pointer and not `text`, in which a missing value and an empty one look
            // alike.
            if (!value)
                return refusal = "--file takes a path", false;
            options.file = text;
            return true;
        }
        return false;
    };
    if (!ReadCommandLine(argc, argv, SIM_OPTIONS, take, options.emulation, options.help, error))
        return std::nullopt;
    // Checked after the whole line, so --file may stand before or after the step that needs it:
    // "--step select --file esc.vx" is accepted.
    for (const SSimStep& step : options.steps)
        if (step.kind == SSimStep::EKind::Select && !options.file)
            return error = "--step select needs --file", std::nullopt;
    return options;
}

} // namespace quarn
