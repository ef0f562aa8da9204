#include "SimOptions.h"

#include "common/OptionValues.h"

namespace quarn {

const char* const SIM_USAGE
    = "usage: session-sim [--target none|box|esc] [--repair] [--box-version XXXXXX]\n"
      "                   [--esc-info HEX] [--esc-probe-reply 26|28] [--no-esc] [--box-bootloader]\n"
      "                   [--cycles N] [--after-cycles N] [--transcript] [--file PATH] [--cancel]\n"
      "                   [--fault KIND@N]... [--latency-us N]\n";

std::optional<SSimOptions> ParseSimOptions(int argc, char** argv, std::string& error)
{
    SSimOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--repair") {
            options.repair = true;
        } else if (arg == "--transcript") {
            options.transcript = true;
        } else if (arg == "--cancel") {
            options.cancel = true;
        } else if (arg == "--no-esc") {
            options.box.escAttached = false;
        } else if (arg == "--box-bootloader") {
            options.box.startInBootloader = true;
        } else if (arg == "--target") {
            const auto target = value();
            if (target == "none")
                options.target = 0;
            else if (target == "box")
                options.target = 1;
            else if (target == "esc")
                options.target = 2;
            else
                return error = "--target takes none, box or esc", std::nullopt;
        } else if (arg == "--box-version") {
            const auto text = value();
            const auto bytes = text ? ParseHexBytes(*text) : std::nullopt;
            if (!bytes || bytes->size() != 3)
                return error = "--box-version takes six hex digits", std::nullopt;
            options.box.boxVersion = {(*bytes)[0], (*bytes)[1], (*bytes)[2]};
        } else if (arg == "--esc-info") {
            const auto text = value();
            const auto bytes = text ? ParseHexBytes(*text) : std::nullopt;
            if (!bytes)
                return error = "--esc-info takes hex digit pairs", std::nullopt;
            options.box.escInfo = *bytes;
        } else if (arg == "--esc-probe-reply") {
            const auto text = value();
            if (text == "26")
                options.box.escProbeReply = 0x26;
            else if (text == "28")
                options.box.escProbeReply = 0x28;
            else
                return error = "--esc-probe-reply takes 26 or 28", std::nullopt;
        } else if (arg == "--cycles") {
            const auto text = value();
            const auto count = text ? ParseCount(*text) : std::nullopt;
            if (!count)
                return error = "--cycles takes a number", std::nullopt;
            options.cycles = std::uint32_t(*count);
        } else if (arg == "--after-cycles") {
            const auto text = value();
            const auto count = text ? ParseCount(*text) : std::nullopt;
            if (!count)
                return error = "--after-cycles takes a number", std::nullopt;
            options.afterCycles = std::uint32_t(*count);
        } else if (arg == "--latency-us") {
            const auto text = value();
            const auto count = text ? ParseCount(*text) : std::nullopt;
            if (!count)
                return error = "--latency-us takes a number", std::nullopt;
            options.box.replyLatencyMicros = *count;
        } else if (arg == "--file") {
            options.file = value();
            if (!options.file)
                return error = "--file takes a path", std::nullopt;
        } else if (arg == "--fault") {
            const auto text = value();
            const auto fault = text ? ParseFault(*text) : std::nullopt;
            if (!fault)
                return error = "--fault takes KIND@N", std::nullopt;
            options.faults.push_back(*fault);
        } else {
            return error = "unknown argument: " + arg, std::nullopt;
        }
    }
    return options;
}

} // namespace quarn
