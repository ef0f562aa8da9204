/*
 * Tells whether a text is Intel HEX that carries the box's device code, by laying its data into an
 * erased copy of the flash. IsBoxImage cuts the text into lines, RecordBytes turns each into
 * bytes, address records move a base, and data bytes within the application area land in the copy
 * and mark their page. The code is looked for only after the last record, because data may come in
 * any address order. Ahead of the end record, a single line that is neither blank nor a record
 * makes the answer false.
 */
#include "update/BoxImageText.h"

#include "link/Protocol.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace quarn {

namespace {

constexpr std::uint8_t RECORD_DATA = 0x00;
constexpr std::uint8_t RECORD_END = 0x01;
constexpr std::uint8_t RECORD_SEGMENT_ADDRESS = 0x02;
constexpr std::uint8_t RECORD_LINEAR_ADDRESS = 0x04;
// Byte count, two address bytes, record type and checksum.
constexpr std::size_t RECORD_FRAME_BYTES = 5;

int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The bytes of one record line, ':' and pairs of digits in either case;
// nothing for a line that is no record.
std::optional<std::vector<std::uint8_t>> RecordBytes(std::string_view line)
{
    // A ':' and whole pairs make an odd length, so an even one is refused; this also keeps line[i
    // + 1] inside the line.
    if (line.empty() || line[0] != ':' || line.size() % 2 == 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(line.size() / 2);
    for (std::size_t i = 1; i < line.size(); i += 2) {
        const int high = DigitValue(line[i]);
        const int low = DigitValue(line[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(std::uint8_t(high * 16 + low));
    }
    // The first byte counts data bytes only: 16 of them make 21 bytes in all, and 21 - 5 = 16. The
    // size is tested first, as a shorter record would wrap the unsigned subtraction.
    if (bytes.size() < RECORD_FRAME_BYTES || bytes[0] != bytes.size() - RECORD_FRAME_BYTES)
        return std::nullopt;
    return bytes;
}

std::string_view Trimmed(std::string_view line)
{
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

constexpr std::array<std::uint8_t, 3> BYTE_ORDER_MARK = {0xEF, 0xBB, 0xBF};

struct SBoxFlash {
    std::array<std::uint8_t, FLASH_IMAGE_SIZE> bytes;
    std::array<bool, FLASH_PAGE_COUNT> pageUsed;
};

} // namespace

std::span<const std::uint8_t> WithoutByteOrderMark(std::span<const std::uint8_t> text)
{
    if (text.size() >= BYTE_ORDER_MARK.size()
        && std::equal(BYTE_ORDER_MARK.begin(), BYTE_ORDER_MARK.end(), text.begin()))
        return text.subspan(BYTE_ORDER_MARK.size());
    return text;
}

bool IsBoxImage(std::span<const std::uint8_t> wholeText)
{
    const std::span<const std::uint8_t> text = WithoutByteOrderMark(wholeText);
    const auto flash = std::make_unique<SBoxFlash>();
    // Erased flash reads 0xFF, so bytes that no record covers compare as erased.
    flash->bytes.fill(0xFF);
    flash->pageUsed.fill(false);
    const std::string_view all(reinterpret_cast<const char*>(text.data()), text.size());
    std::uint32_t base = 0; // from extended address records
    for (std::size_t at = 0; at < all.size();) {
        // CR LF ends one line at the CR and leaves an empty one before the LF, which is skipped
        // below; lone CR and lone LF need no case of their own.
        std::size_t end = all.find_first_of("\r\n", at);
        if (end == std::string_view::npos)
            end = all.size();
        const std::string_view line = Trimmed(all.substr(at, end - at));
        at = end + 1;
        if (line.empty())
            continue;
        const std::optional<std::vector<std::uint8_t>> record = RecordBytes(line);
        if (!record)
            return false;
        const std::vector<std::uint8_t>& bytes = *record;
        const std::uint32_t offset = std::uint32_t(bytes[1]) << 8 | bytes[2];
        const std::uint8_t type = bytes[3];
        const std::size_t count = bytes[0];
        if (type == RECORD_END)
            break;
        if ((type == RECORD_SEGMENT_ADDRESS || type == RECORD_LINEAR_ADDRESS) && count == 2) {
            const std::uint32_t value = std::uint32_t(bytes[4]) << 8 | bytes[5];
            // A linear value is the upper half of the address, a segment value counts 16-byte
            // steps: linear 0x0001 and segment 0x1000 both give 0x10000.
            base = type == RECORD_LINEAR_ADDRESS ? value << 16 : value << 4;
            continue;
        }
        if (type != RECORD_DATA)
            continue;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t address = base + offset + std::uint32_t(i);
            if (address < FIRST_APP_ADDRESS || address >= FLASH_IMAGE_SIZE)
                continue;
            flash->bytes[address] = bytes[4 + i];
            flash->pageUsed[address / FLASH_PAGE_SIZE] = true;
        }
    }
    // Only the highest marked page decides; a device code on a lower page counts for nothing.
    for (std::uint32_t page = FLASH_PAGE_COUNT - 1; page >= FIRST_APP_PAGE; --page) {
        if (!flash->pageUsed[page])
            continue;
        const auto code = flash->bytes.begin() + page * FLASH_PAGE_SIZE + DEVICE_CODE_OFFSET;
        return std::equal(DEVICE_CODE.begin(), DEVICE_CODE.end(), code);
    }
    return false;
}

} // namespace quarn
