#pragma once
// The box's firmware as read from an Intel HEX file: a flat image of the
// application flash (index = flash address, erased value 0xFF) and one flag per
// 512-byte page that the file wrote to, with the check that the image is meant
// for the box's bootloader.

#include "link/Protocol.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace quarn {

enum class EDeviceCheck { Accepted, LastPageNotAccepted, DeviceCodeNotRecognised };

class CHexImage {
public:
    // Every byte to 0xFF, every page flag to 0.
    void Clear();
    // Reads m_strHexPath into memory (FileInMemory.h), then LoadHexText;
    // false for anything but a regular file.
    bool LoadHexFile();
    // Takes the text record by record up to its end-of-file record.
    bool LoadHexText(std::span<const std::uint8_t> text);
    EDeviceCheck CheckDevice() const;
    // Highest flagged page from 125 down to 1, or 0 when none is.
    std::uint32_t LastUsedPage() const;

    static std::uint8_t HexPairToByte(char high, char low);

    std::string m_strHexPath;
    std::array<std::uint8_t, FLASH_IMAGE_SIZE> m_image{};
    std::array<std::uint8_t, FLASH_PAGE_COUNT> m_pageUsed{};
};

} // namespace quarn
