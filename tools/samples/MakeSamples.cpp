// Writes sample firmware files for trying the updater against the emulated
// box: an ESC update as vx lines, the same size of ESC update as binary
// records, and a programming-box firmware as Intel HEX that the box's
// bootloader accepts (data in pages 10 to 62, the device code at the end of
// page 62). The contents are deterministic filler: no real firmware, but in
// the ESC loader's framing, so that the ESC takes each file as a complete
// image: vx frames carry their byte count and end with the line ":00", and
// the upd records end with a record of 0xFF bytes.
//
//   make_samples <output folder>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t PAGE_SIZE = 512;
constexpr std::uint32_t FIRST_PAGE = 10;
constexpr std::uint32_t LAST_PAGE = 62;
constexpr std::uint32_t DEVICE_CODE_OFFSET = 507;
constexpr std::uint8_t DEVICE_CODE[] = {0x83, 0x01, 0x00};
constexpr std::uint32_t HEX_RECORD_BYTES = 16;

constexpr std::uint32_t VX_LINES = 960;
constexpr std::uint32_t VX_LINE_BYTES = 36;
constexpr std::uint32_t UPD_RECORDS = 720;
constexpr std::uint32_t UPD_RECORD_SIZE = 24;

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

void AppendHex(std::string& out, std::uint8_t byte)
{
    static const char digits[] = "0123456789ABCDEF";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

// Upper-case hex digit pairs after a ':', one frame for the ESC's loader per
// line (its byte count, then the bytes), LF line ends; the last line is the
// end frame.
std::string MakeVx()
{
    CFiller filler(0xE5C0u);
    std::string text;
    for (std::uint32_t line = 0; line + 1 < VX_LINES; ++line) {
        text += ':';
        AppendHex(text, std::uint8_t(VX_LINE_BYTES - 1));
        for (std::uint32_t i = 1; i < VX_LINE_BYTES; ++i)
            AppendHex(text, filler.Next());
        text += '\n';
    }
    return text + ":00\n";
}

// The last record, all 0xFF, ends the image; no filler record is all 0xFF.
std::vector<std::uint8_t> MakeUpd()
{
    CFiller filler(0x0BD0u);
    std::vector<std::uint8_t> bytes((UPD_RECORDS - 1) * UPD_RECORD_SIZE);
    for (std::uint8_t& byte : bytes)
        byte = filler.Next();
    bytes.resize(UPD_RECORDS * UPD_RECORD_SIZE, 0xFF);
    return bytes;
}

void AppendHexRecord(std::string& out, std::uint32_t address, const std::uint8_t* data, std::uint32_t count,
                     std::uint8_t type)
{
    std::uint8_t sum = std::uint8_t(count + (address >> 8) + address + type);
    out += ':';
    AppendHex(out, std::uint8_t(count));
    AppendHex(out, std::uint8_t(address >> 8));
    AppendHex(out, std::uint8_t(address));
    AppendHex(out, type);
    for (std::uint32_t i = 0; i < count; ++i) {
        AppendHex(out, data[i]);
        sum = std::uint8_t(sum + data[i]);
    }
    AppendHex(out, std::uint8_t(-sum));
    out += "\r\n"; // the box's loader expects exactly CR LF after each record
}

// Box firmware: pages 10 to 62 filled, page 62 ending in the device code and
// leaving its last two bytes (the validation signature's place) erased.
std::string MakeBoxHex()
{
    CFiller filler(0xB0C5u);
    const std::uint32_t start = FIRST_PAGE * PAGE_SIZE;
    const std::uint32_t end = LAST_PAGE * PAGE_SIZE + DEVICE_CODE_OFFSET + sizeof(DEVICE_CODE);
    std::vector<std::uint8_t> image(end - start);
    for (std::uint8_t& byte : image)
        byte = filler.Next();
    for (std::uint32_t i = 0; i < sizeof(DEVICE_CODE); ++i)
        image[LAST_PAGE * PAGE_SIZE + DEVICE_CODE_OFFSET + i - start] = DEVICE_CODE[i];

    std::string text;
    for (std::uint32_t offset = 0; offset < image.size(); offset += HEX_RECORD_BYTES) {
        const std::uint32_t count = std::min<std::uint32_t>(HEX_RECORD_BYTES, std::uint32_t(image.size()) - offset);
        AppendHexRecord(text, start + offset, image.data() + offset, count, 0x00);
    }
    AppendHexRecord(text, 0, nullptr, 0, 0x01);
    return text;
}

bool Write(const std::filesystem::path& path, const void* data, std::size_t size)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(static_cast<const char*>(data), std::streamsize(size));
    if (!file) {
        std::fprintf(stderr, "make_samples: cannot write %s\n", path.c_str());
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
