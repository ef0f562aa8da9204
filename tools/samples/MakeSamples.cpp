// Writes sample firmware files for trying the updater against the emulated
// box: an ESC update as vx lines, the same size of ESC update as binary
// records, and a programming-box firmware as Intel HEX that the box's
// bootloader accepts (data in pages 10 to 62, the device code at the end of
// page 62). The contents are deterministic filler: no real firmware, but in
// the ESC loader's framing, so that the ESC takes each file as a complete
// image: vx lines are Intel HEX records ending with the end-of-file record,
// and the upd records end with a record of 0xFF bytes.
//
//   make_samples <output folder>

#include "emulator/UpdateFileWriter.h"
#include "link/Protocol.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace quarn;

namespace {

constexpr std::uint32_t LAST_PAGE = BOOTLOADER_SIGNATURE_PAGE;
constexpr std::uint32_t HEX_RECORD_BYTES = 16;

constexpr std::uint32_t VX_LINES = 960;
constexpr std::uint32_t VX_RECORD_BYTES = 32;
constexpr std::uint32_t UPD_RECORDS = 720;

class CFiller {
public:
    explicit CFiller(std::uint32_t seed)
        : m_nState(seed)
    {
    }
    std::uint8_t Next()
    {
        m_nState = m_nState * 1103515245u + 12345u;
        return std::uint8_t(m_nState >> 16);
    }

private:
    std::uint32_t m_nState;
};

// One frame for the ESC's loader per line, CR LF line ends as in Intel HEX;
// the last line is the end-of-file record.
std::string MakeVx()
{
    CFiller filler(0xE5C0u);
    std::vector<std::vector<std::uint8_t>> payloads(VX_LINES - 1, std::vector<std::uint8_t>(VX_RECORD_BYTES));
    for (std::vector<std::uint8_t>& payload : payloads)
        for (std::uint8_t& byte : payload)
            byte = filler.Next();
    return VxText(VxImage(payloads));
}

std::vector<std::uint8_t> MakeUpd()
{
    CFiller filler(0x0BD0u);
    return UpdRecords(UPD_RECORDS, [&] { return filler.Next(); });
}

// Box firmware: pages 10 to 62 filled, page 62 ending in the device code and
// leaving its last two bytes (the validation signature's place) erased.
std::string MakeBoxHex()
{
    CFiller filler(0xB0C5u);
    const std::uint32_t start = FIRST_APP_ADDRESS;
    const std::uint32_t end = LAST_PAGE * FLASH_PAGE_SIZE + DEVICE_CODE_OFFSET + DEVICE_CODE.size();
    std::vector<std::uint8_t> image(end - start);
    for (std::uint8_t& byte : image)
        byte = filler.Next();
    std::copy(DEVICE_CODE.begin(), DEVICE_CODE.end(), image.end() - DEVICE_CODE.size());
    return HexDataRecords(start, image, HEX_RECORD_BYTES) + HEX_END_LINE;
}

bool Write(const std::filesystem::path& path, const void* data, std::size_t size)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(static_cast<const char*>(data), std::streamsize(size));
    if (!file) {
        std::fprintf(stderr, "make_samples: cannot write %s\n", path.string().c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples <output folder>\n");
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    std::error_code error;
    std::filesystem::create_directories(folder, error);

    const std::string vx = MakeVx();
    const std::vector<std::uint8_t> upd = MakeUpd();
    const std::string hex = MakeBoxHex();
    const bool written = Write(folder / "esc-demo.vx", vx.data(), vx.size())
        && Write(folder / "esc-demo.upd", upd.data(), upd.size())
        && Write(folder / "box-demo.hex", hex.data(), hex.size());
    return written ? 0 : 1;
}
