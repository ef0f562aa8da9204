#include "SimOptions.h"

#include "common/CommandLine.h"
#include "common/OptionValues.h"
#include "monitor/Session.h"

#include <vector>

namespace quarn {

namespace {

constexpr char USAGE_HEAD[] = "usage: session-sim [--target none|box|esc] [--repair] [--cycles N] [--after-cycles N]\n"
                              "                   [--transcript] [--file PATH] [--cancel] [emulated box options]\n"
                              "\n"
                              "The emulated box's options:\n";

enum ESimCode : int { CODE_TARGET = 1, CODE_REPAIR, CODE_TRANSCRIPT, CODE_CANCEL, CODE_CYCLES, CODE_AFTER, CODE_FILE };

const std::vector<option> SIM_OPTIONS = {
    {"target", required_argument, nullptr, CODE_TARGET},   {"repair", no_argument, nullptr, CODE_REPAIR},
    {"transcript", no_argument, nullptr, CODE_TRANSCRIPT}, {"cancel", no_argument, nullptr, CODE_CANCEL},
    {"cycles", required_argument, nullptr, CODE_CYCLES},   {"after-cycles", required_argument, nullptr, CODE_AFTER},
    {"file", required_argument, nullptr, CODE_FILE},
};

// A number of monitor cycles; false with `error` naming the option.
bool TakeCycles(const char* value, const char* name, std::uint32_t& cycles, std::string& error)
{
    const auto count = value ? ParseCount(value, UINT32_MAX) : std::nullopt;
    if (!count)
        return error = std::string(name) + " takes a number up to 4294967295", false;
    cycles = std::uint32_t(*count);
    return true;
}

} // namespace

std::string SimUsage() { return std::string(USAGE_HEAD) + EMULATED_OPTIONS_USAGE; }

std::optional<SSimOptions> ParseSimOptions(int argc, char** argv, std::string& error)
{
    SSimOptions options;
    auto take = [&](int code, const char* value, std::string& refusal) {
        const std::string text = value ? value : "";
        switch (code) {
        case CODE_TARGET:
            if (text != "none" && text != "box" && text != "esc")
                return refusal = "--target takes none, box or esc", false;
            options.target = text == "box" ? TARGET_BOX : text == "esc" ? TARGET_ESC : TARGET_NONE;
            return true;
        case CODE_REPAIR:
            return options.repair = true;
        case CODE_TRANSCRIPT:
            return options.transcript = true;
        case CODE_CANCEL:
            return options.cancel = true;
        case CODE_CYCLES:
            return TakeCycles(value, "--cycles", options.cycles, refusal);
        case CODE_AFTER:
            return TakeCycles(value, "--after-cycles", options.afterCycles, refusal);
        case CODE_FILE:
            if (!value)
                return refusal = "--file takes a path", false;
            options.file = text;
            return true;
        }
        return false;
    };
    if (!ReadCommandLine(argc, argv, SIM_OPTIONS, take, options.emulation, options.help, error))
        return std::nullopt;
    return options;
}

} // namespace quarn
