/*
 * Builds update files from the bytes up: HexRecordBytes lays out one Intel HEX record with its
 * checksum, and both the vx frames and the text records for the box come from it. A vx frame puts
 * FRAME_MARK before the record; VxLine drops the mark again and writes the rest as hex digits. The
 * upd records have no such framing and are filled directly.
 */
#include "emulator/UpdateFileWriter.h"

#include "link/HexText.h"
#include "link/Protocol.h"

#include <algorithm>

namespace quarn {

namespace {
std::vector<std::uint8_t> Framed(const std::vector<std::uint8_t>& record)
{
    std::vector<std::uint8_t> frame;
    frame.reserve(record.size() + 1);
    frame.push_back(FRAME_MARK);
    frame.insert(frame.end(), record.begin(), record.end());
    return frame;
}
} // namespace

std::vector<std::uint8_t> VxDataFrame(std::uint16_t address, std::span<const std::uint8_t> data)
{
    return Framed(HexRecordBytes(HEX_RECORD_DATA, address, data));
}

std::vector<std::uint8_t> VxEndFrame() { return Framed(HexRecordBytes(HEX_RECORD_END, 0, {})); }

std::vector<std::vector<std::uint8_t>> VxImage(const std::vector<std::vector<std::uint8_t>>& payloads)
{
    std::vector<std::vector<std::uint8_t>> frames;
    std::uint16_t address = 0;
    for (const std::vector<std::uint8_t>& payload : payloads) {
        frames.push_back(VxDataFrame(address, payload));
        // Three payloads of 16 bytes land at 0, 16 and 32. The address has 16 bits, so it wraps to
        // 0 after 64 KB.
        address = std::uint16_t(address + payload.size());
    }
    frames.push_back(VxEndFrame());
    return frames;
}

std::string VxLine(std::span<const std::uint8_t> frame)
{
    std::string line = ":";
    line.reserve(2 * frame.size());
    // An empty frame gives just ':', since subspan(1) on an empty span would be undefined.
    for (std::uint8_t value : frame.subspan(frame.empty() ? 0 : 1))
        AppendUpperHex(line, value);
    return line;
}

std::string VxText(const std::vector<std::vector<std::uint8_t>>& frames, std::string_view lineEnd)
{
    std::string text;
    for (const std::vector<std::uint8_t>& frame : frames) {
        text += VxLine(frame);
        text += lineEnd;
    }
    return text;
}

std::vector<std::uint8_t> UpdRecords(std::uint32_t count, const std::function<std::uint8_t()>& nextByte)
{
    std::vector<std::uint8_t> bytes(std::size_t(count) * UPD_RECORD_SIZE, 0xFF);
    // Stops one record before the end, so the last one keeps its 0xFF bytes. Adding on the left
    // also covers a count of 0, where subtracting from the size would wrap.
    for (std::size_t i = 0; i + UPD_RECORD_SIZE < bytes.size(); ++i)
        bytes[i] = nextByte();
    return bytes;
}

std::uint8_t HexRecordChecksum(std::uint8_t type, std::uint16_t address, std::span<const std::uint8_t> data)
{
    std::uint8_t sum = std::uint8_t(data.size() + (address >> 8) + (address & 0xFF) + type);
    for (std::uint8_t value : data)
        sum = std::uint8_t(sum + value);
    // For the end record the sum is 1, from its type alone, and the negative of that as a byte is
    // 0xFF, the last pair of HEX_END_LINE.
    return std::uint8_t(-sum);
}

std::vector<std::uint8_t> HexRecordBytes(std::uint8_t type, std::uint16_t address, std::span<const std::uint8_t> data,
                                         std::optional<std::uint8_t> checksum)
{
    std::vector<std::uint8_t> record;
    record.reserve(data.size() + 5);
    // The count is a single byte, so a record can describe at most 255 bytes of data.
    for (const std::uint8_t head :
         {std::uint8_t(data.size()), std::uint8_t(address >> 8), std::uint8_t(address & 0xFF), type})
        record.push_back(head);
    record.insert(record.end(), data.begin(), data.end());
    record.push_back(checksum.value_or(HexRecordChecksum(type, address, data)));
    return record;
}

std::string HexRecord(std::uint8_t type, std::uint16_t address, std::span<const std::uint8_t> data,
                      std::optional<std::uint8_t> checksum)
{
    std::string line = ":";
    for (std::uint8_t value : HexRecordBytes(type, address, data, checksum))
        AppendUpperHex(line, value);
    return line;
}

std::string HexDataRecords(std::uint32_t address, std::span<const std::uint8_t> data, std::uint32_t recordBytes,
                           std::string_view lineEnd)
{
    std::string text;
    // recordBytes must be from 1 to 255: with 0 the offset would not move and the loop would not
    // end. At 16 a record, 40 bytes give records of 16, 16 and 8.
    for (std::size_t offset = 0; offset < data.size(); offset += recordBytes) {
        const std::size_t count = std::min<std::size_t>(recordBytes, data.size() - offset);
        text += HexRecord(HEX_RECORD_DATA, std::uint16_t(address + offset), data.subspan(offset, count));
        text += lineEnd;
    }
    return text;
}

std::string SmallBoxImageHex(std::uint32_t lastPage, std::string_view lineEnd)
{
    const std::uint8_t start[] = {0x02, 0x00};
    std::string text = HexDataRecords(FIRST_APP_ADDRESS, start, 16, lineEnd);
    // The page number becomes a flash address here, of which HexDataRecords writes the low 16
    // bits.
    text += HexDataRecords(lastPage * FLASH_PAGE_SIZE + DEVICE_CODE_OFFSET, DEVICE_CODE, 16, lineEnd);
    text += HexRecord(HEX_RECORD_END, 0, {});
    return text + std::string(lineEnd);
}

} // namespace quarn
