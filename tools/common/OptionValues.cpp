/*
 * Turns the text of option values into bytes, counts and faults, and answers nullopt for text that
 * does not fit rather than a partial value. ParseFault builds on the other two: ParseCount reads
 * the number after the '@', ParseHexBytes the byte of a reply fault.
 */
#include "common/OptionValues.h"

#include "link/HexText.h"

#include <cerrno>
#include <cstdlib>
#include <map>

namespace quarn {

namespace {
// Far beyond any update's writes, and far from wrapping when the writes made
// before the update are added to it.
constexpr std::uint64_t MAX_FAULT_INDEX = UINT32_MAX;
} // namespace

std::optional<std::vector<std::uint8_t>> ParseHexBytes(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    return HexBytes(text);
}

std::optional<std::uint64_t> ParseCount(const std::string& text, std::uint64_t max)
{
    // Checked first because strtoull accepts leading blanks, a sign and trailing text: "-1" would
    // come back as a huge number.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    // strtoull gives its largest value for a number too long for it.
    errno = 0;
    const std::uint64_t value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value > max)
        return std::nullopt;
    return value;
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
    const std::optional<std::uint64_t> index = ParseCount(text.substr(at + 1), MAX_FAULT_INDEX);
    if (!index || *index == 0)
        return std::nullopt;
    SFault fault;
    fault.atWrite = *index;
    // This kind carries its byte in the text, so the table cannot hold it: "reply=46@3" gives byte
    // 0x46 at write 3, while "reply=4601@3" is refused for its two bytes.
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
