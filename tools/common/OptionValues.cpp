#include "common/OptionValues.h"

#include <cstdlib>
#include <map>

namespace quarn {

const char* const FAULT_KINDS_USAGE = "  KIND: no-reply, reply=XX, write-error, short-write, query-error, short-read,\n"
                                      "        unplug, corrupt-crc; N counts the update's writes from 1\n";

std::optional<std::vector<std::uint8_t>> ParseHexBytes(const std::string& text)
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
        {"no-reply", EFault::NoReply},       {"write-error", EFault::WriteError}, {"short-write", EFault::ShortWrite},
        {"query-error", EFault::QueryError}, {"short-read", EFault::ShortRead},   {"unplug", EFault::Unplug},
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
        const auto byte = ParseHexBytes(kind.substr(6));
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

} // namespace quarn
