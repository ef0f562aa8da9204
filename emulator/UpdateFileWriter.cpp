#include "emulator/UpdateFileWriter.h"

#include "link/Protocol.h"

#include <algorithm>

namespace quarn {

void AppendHexDigits(std::string& text, std::uint8_t value)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    text += DIGITS[value >> 4];
    text += DIGITS[value & 0x0F];
}

std::string VxLine(std::span<const std::uint8_t> payload)
{
    std::string line = ":";
    line.reserve(2 * payload.size() + 3);
    AppendHexDigits(line, std::uint8_t(payload.size()));
    for (std::uint8_t value : payload)
        AppendHexDigits(line, value);
    return line;
}

std::vector<std::uint8_t> UpdRecords(std::uint32_t count, const std::function<std::uint8_t()>& nextByte)
{
    std::vector<std::uint8_t> bytes(std::size_t(count) * UPD_RECORD_SIZE, 0xFF);
    for (std::size_t i = 0; i + UPD_RECORD_SIZE < bytes.size(); ++i)
        bytes[i] = nextByte();
    return bytes;
}

std::uint8_t HexRecordChecksum(std::uint8_t type, std::uint16_t address, std::span<const std::uint8_t> data)
{
    std::uint8_t sum = std::uint8_t(data.size() + (address >> 8) + (address & 0xFF) + type);
    for (std::uint8_t value : data)
        sum = std::uint8_t(sum + value);
    return std::uint8_t(-sum);
}

std::string HexRecord(std::uint8_t type, std::uint16_t address, std::span<const std::uint8_t> data,
                      std::optional<std::uint8_t> checksum)
{
    std::string line = ":";
    line.reserve(2 * data.size() + 11);
    AppendHexDigits(line, std::uint8_t(data.size()));
    AppendHexDigits(line, std::uint8_t(address >> 8));
    AppendHexDigits(line, std::uint8_t(address & 0xFF));
    AppendHexDigits(line, type);
    for (std::uint8_t value : data)
        AppendHexDigits(line, value);
    AppendHexDigits(line, checksum.value_or(HexRecordChecksum(type, address, data)));
    return line;
}

std::string HexDataRecords(std::uint32_t address, std::span<const std::uint8_t> data, std::uint32_t recordBytes,
                           std::string_view lineEnd)
{
    std::string text;
    for (std::size_t offset = 0; offset < data.size(); offset += recordBytes) {
        const std::size_t count = std::min<std::size_t>(recordBytes, data.size() - offset);
        text += HexRecord(HEX_RECORD_DATA, std::uint16_t(address + offset), data.subspan(offset, count));
        text += lineEnd;
    }
    return text;
}

} // namespace quarn
