#include "BenchFiles.h"

#include "link/Protocol.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace quarn::bench {

namespace {

constexpr std::uint32_t HEX_RECORD_BYTES = 32;
constexpr std::uint32_t DEVICE_CODE_OFFSET = 507;
constexpr std::uint8_t DEVICE_CODE[] = {0x83, 0x01, 0x00};

// Bytes that vary from page to page, so every page has its own CRC.
std::uint8_t PatternByte(std::uint32_t index) { return std::uint8_t((index * 2654435761u) >> 24); }

void AppendHex(std::string& text, std::uint8_t value)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    text.push_back(DIGITS[value >> 4]);
    text.push_back(DIGITS[value & 0x0F]);
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace

void WriteVxFile(const std::string& path, std::uint32_t frames, std::uint32_t dataBytes)
{
    // In the ESC loader's framing: a count byte, then the bytes; the last
    // line is the end frame.
    std::string text;
    text.reserve(std::size_t(frames) * (2 * dataBytes + 3));
    for (std::uint32_t frame = 0; frame + 1 < frames; ++frame) {
        text.push_back(':');
        AppendHex(text, std::uint8_t(dataBytes - 1));
        for (std::uint32_t i = 1; i < dataBytes; ++i)
            AppendHex(text, PatternByte(frame * dataBytes + i));
        text += "\r\n";
    }
    if (frames > 0)
        text += ":00\r\n";
    WriteText(path, text);
}

void WriteHexFile(const std::string& path, std::uint32_t firstPage, std::uint32_t lastPage)
{
    std::vector<std::uint8_t> image(FLASH_IMAGE_SIZE, 0xFF);
    const std::uint32_t begin = firstPage * FLASH_PAGE_SIZE;
    const std::uint32_t end = (lastPage + 1) * FLASH_PAGE_SIZE;
    for (std::uint32_t address = begin; address < end; ++address)
        image[address] = PatternByte(address);
    // The bootloader writes its validation signature over these two bytes,
    // and flash writes can only clear bits: a real image leaves them erased.
    const std::uint32_t signature = BOOTLOADER_SIGNATURE_PAGE * FLASH_PAGE_SIZE + SIGNATURE_OFFSET_IN_PAGE;
    image[signature] = image[signature + 1] = 0xFF;
    for (std::uint32_t i = 0; i < sizeof DEVICE_CODE; ++i)
        image[lastPage * FLASH_PAGE_SIZE + DEVICE_CODE_OFFSET + i] = DEVICE_CODE[i];

    std::string text;
    for (std::uint32_t address = begin; address < end; address += HEX_RECORD_BYTES) {
        std::uint8_t sum = std::uint8_t(HEX_RECORD_BYTES + (address >> 8) + address);
        text.push_back(':');
        AppendHex(text, HEX_RECORD_BYTES);
        AppendHex(text, std::uint8_t(address >> 8));
        AppendHex(text, std::uint8_t(address));
        AppendHex(text, 0x00);
        for (std::uint32_t i = 0; i < HEX_RECORD_BYTES; ++i) {
            AppendHex(text, image[address + i]);
            sum = std::uint8_t(sum + image[address + i]);
        }
        AppendHex(text, std::uint8_t(-sum));
        text += "\r\n";
    }
    text += ":00000001FF\r\n";
    WriteText(path, text);
}

} // namespace quarn::bench
