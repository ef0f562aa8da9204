#include "BenchFiles.h"

#include "emulator/UpdateFileWriter.h"
#include "link/Protocol.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace quarn::bench {

namespace {

constexpr std::uint32_t HEX_RECORD_BYTES = 32;

// Bytes that vary from page to page, so every page has its own CRC.
std::uint8_t PatternByte(std::uint32_t index) { return std::uint8_t((index * 2654435761u) >> 24); }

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
    if (frames == 0) {
        WriteText(path, "");
        return;
    }
    std::vector<std::vector<std::uint8_t>> payloads(frames - 1, std::vector<std::uint8_t>(dataBytes));
    for (std::uint32_t frame = 0; frame < payloads.size(); ++frame)
        for (std::uint32_t i = 0; i < dataBytes; ++i)
            payloads[frame][i] = PatternByte(frame * dataBytes + i);
    WriteText(path, VxText(VxImage(payloads)));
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
    std::copy(DEVICE_CODE.begin(), DEVICE_CODE.end(), image.begin() + lastPage * FLASH_PAGE_SIZE + DEVICE_CODE_OFFSET);

    const std::span<const std::uint8_t> pages(image.data() + begin, end - begin);
    WriteText(path, HexDataRecords(begin, pages, HEX_RECORD_BYTES) + HEX_END_LINE);
}

} // namespace quarn::bench
