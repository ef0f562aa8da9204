#include "SimOptions.h"

#include <cstdlib>
#include <map>

namespace quarn {

const char* const SIM_USAGE =
    "usage: session-sim [--target none|box|esc] [--repair] [--box-version XXXXXX]\n"
    "                   [--esc-info HEX] [--esc-probe-reply 26|28] [--no-esc] [--box-bootloader]\n"
    "                   [--cycles N] [--after-cycles N] [--transcript] [--file PATH] [--cancel]\n"
    "                   [--fault KIND@N]... [--latency-us N]\n"
    "  KIND: no-reply, reply=XX, write-error, short-write, query-error, short-read,\n"
    "        unplug, corrupt-crc; N counts the update's writes from 1\n";

namespace {

std::optional<std::vector<std::uint8_t>> ParseHex(const std::string& text)
{
    if (text.empty() || text.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (*end != 0)
            return std::nullopt;
        bytes.push_back(std::uint8_t(value));
    }
    return bytes;
}

std::optional<std::uint64_t> ParseCount(const std::string& text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::strtoull(text.c_str(), nullptr, 10);
}

std::optional<SFault> ParseFault(const std::string& text)
{
    static const std::map<std::string, EFault> kinds = {
        {"no-reply", EFault::NoReply},       {"write-error", EFault::WriteError},
        {"short-write", EFault::ShortWrite}, {"query-error", EFault::QueryError},
        {"short-read", EFault::ShortRead},   {"unplug", EFault::Unplug},
        {"corrupt-crc", EFault::CorruptCrc},
    };
    const std::size_t at = text.rfind('@');
    if (at == std::string::npos)
        return std::nullopt;
    const std::string kind = text.substr(0, at);
    const std::optional<std::uint64_t> index = ParseCount(text.substr(at + 1));
    if (!index || *index == 0)
        return std::nullopt;
    SFault fault;
    fault.atWrite = *index;
    if (kind.rfind("reply=", 0) == 0) {
        const auto byte = ParseHex(kind.substr(6));
        if (!byte || byte->size() != 1)
            return std::nullopt;
        fault.kind = EFault::ReplyByte;
        fault.byte = (*byte)[0];
        return fault;
    }
    const auto found = kinds.find(kind);
    if (found == kinds.end())
        return std::nullopt;
    fault.kind = found->second;
    return fault;
}

} // namespace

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
            const auto bytes = text ? ParseHex(*text) : std::nullopt;
            if (!bytes || bytes->size() != 3)
                return error = "--box-version takes six hex digits", std::nullopt;
            options.box.boxVersion = {(*bytes)[0], (*bytes)[1], (*bytes)[2]};
        } else if (arg == "--esc-info") {
            const auto text = value();
            const auto bytes = text ? ParseHex(*text) : std::nullopt;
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
