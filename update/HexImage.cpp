#include "update/HexImage.h"

#include "update/FileInMemory.h"

#include "link/HexText.h"

#include <algorithm>

namespace quarn {

namespace {

constexpr std::uint8_t RECORD_MARK = ':';
constexpr std::uint8_t RECORD_DATA = 0x00;
constexpr std::uint8_t RECORD_END = 0x01;
constexpr std::uint32_t LAST_IMAGE_ADDRESS = FLASH_IMAGE_SIZE - 1; // 0xFBFF

// Last pages that the box's bootloader accepts; only membership counts.
constexpr std::uint8_t ACCEPTED_LAST_PAGES[] = {29, 29, 62, 124, 62, 124};

std::uint8_t DigitOrZero(char digit)
{
    const int value = UpperHexDigitValue(digit);
    return std::uint8_t(value < 0 ? 0 : value); // lower-case letters and every other character read as 0
}

// The text of a HEX file, read a byte at a time.
class CHexText {
public:
    explicit CHexText(std::span<const std::uint8_t> text)
        : m_text(text)
    {
    }

    // Exactly `count` bytes; false when the text ends first.
    bool Take(char* buffer, std::size_t count)
    {
        if (m_text.size() - m_nAt < count)
            return false;
        std::copy_n(m_text.begin() + std::ptrdiff_t(m_nAt), count, buffer);
        m_nAt += count;
        return true;
    }

private:
    std::span<const std::uint8_t> m_text;
    std::size_t m_nAt = 0;
};

} // namespace

void CHexImage::Clear()
{
    m_image.fill(0xFF);
    m_pageUsed.fill(0);
}

std::uint8_t CHexImage::HexPairToByte(char high, char low)
{
    return std::uint8_t(DigitOrZero(high) << 4 | DigitOrZero(low));
}

bool CHexImage::LoadHexFile()
{
    const SFileInMemory file = ReadFileInMemory(m_strHexPath);
    return file.result == EFileRead::Read && LoadHexText(file.bytes);
}

bool CHexImage::LoadHexText(std::span<const std::uint8_t> text)
{
    CHexText file(text);
    for (;;) {
        char mark = 0;
        if (!file.Take(&mark, 1) || std::uint8_t(mark) != RECORD_MARK)
            return false;

        // Byte count (2), address (4) and record type (2).
        char head[8];
        if (!file.Take(head, sizeof head))
            return false;
        const std::uint8_t count = HexPairToByte(head[0], head[1]);
        const std::uint8_t addressHigh = HexPairToByte(head[2], head[3]);
        const std::uint8_t addressLow = HexPairToByte(head[4], head[5]);
        const std::uint8_t type = HexPairToByte(head[6], head[7]);
        const std::uint32_t address = std::uint32_t(addressHigh) << 8 | addressLow;
        std::uint8_t checksum = std::uint8_t(count + addressHigh + addressLow + type);

        // The end record's checksum and anything after it are not looked at.
        if (type == RECORD_END)
            return true;
        // Only plain 16-bit data: the image lies below 64 KB.
        if (type != RECORD_DATA)
            return false;

        for (std::uint32_t i = 0; i < count; ++i) {
            char pair[2];
            if (!file.Take(pair, sizeof pair))
                return false;
            const std::uint8_t value = HexPairToByte(pair[0], pair[1]);
            const std::uint32_t target = address + i;
            // The bootloader's own pages below the application are never written.
            if (target < FIRST_APP_ADDRESS || target > LAST_IMAGE_ADDRESS)
                return false;
            checksum = std::uint8_t(checksum + value);
            m_image[target] = value;
            m_pageUsed[target / FLASH_PAGE_SIZE] = 1;
        }

        char pair[2];
        if (!file.Take(pair, sizeof pair))
            return false;
        if (std::uint8_t(checksum + HexPairToByte(pair[0], pair[1])) != 0)
            return false;

        // The line end is taken as two bytes, unseen: files come with CR LF.
        char lineEnd[2];
        if (!file.Take(lineEnd, sizeof lineEnd))
            return false;
    }
}

std::uint32_t CHexImage::LastUsedPage() const
{
    for (std::uint32_t page = FLASH_PAGE_COUNT - 1; page >= 1; --page)
        if (m_pageUsed[page])
            return page;
    return 0;
}

EDeviceCheck CHexImage::CheckDevice() const
{
    const std::uint32_t last = LastUsedPage();
    if (std::find(std::begin(ACCEPTED_LAST_PAGES), std::end(ACCEPTED_LAST_PAGES), last)
        == std::end(ACCEPTED_LAST_PAGES))
        return EDeviceCheck::LastPageNotAccepted;
    const auto code = m_image.begin() + last * FLASH_PAGE_SIZE + DEVICE_CODE_OFFSET;
    if (!std::equal(DEVICE_CODE.begin(), DEVICE_CODE.end(), code))
        return EDeviceCheck::DeviceCodeNotRecognised;
    return EDeviceCheck::Accepted;
}

} // namespace quarn
