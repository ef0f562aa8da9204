#include "UpdateFiles.h"

#include "emulator/UpdateFileWriter.h"

#include <algorithm>

namespace quarn::campaign {

namespace {

// The update's writes before the first frame or record: the ESC asked again
// who it is (probe and info query), the bootloader handshake, the start and
// the erase.
constexpr std::uint64_t ESC_OPENING_WRITES = 5;
// Box: its version asked again, jump, identify, set the keys, select and
// erase the signature page; after the pages: signature, key clearing, CMD_DONE.
constexpr std::uint64_t BOX_OPENING_WRITES = 6;
constexpr std::uint64_t BOX_CLOSING_WRITES = 3;
constexpr std::uint64_t WRITES_PER_PAGE = 4; // select, erase, two halves

constexpr std::uint32_t MAX_VX_LINES = 150;
constexpr std::uint32_t MAX_VX_LINE_BYTES = 48;
constexpr std::uint32_t MAX_UPD_RECORDS = 150;
constexpr std::uint32_t HEX_RECORD_BYTES = 32;
// The two bytes after the device code are where the bootloader keeps the
// validation signature: a firmware image leaves them erased, but one file in
// SIGNATURE_DATA_IN has data there, which the update must program as erased.
constexpr std::uint32_t SIGNATURE_DATA_IN = 10;

std::uint32_t Uniform(std::mt19937_64& random, std::uint32_t low, std::uint32_t high)
{
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
}

std::uint8_t RandomByte(std::mt19937_64& random) { return std::uint8_t(Uniform(random, 0, 255)); }

} // namespace

SUpdateFile MakeVxFile(std::mt19937_64& random, const CTempFolder& folder)
{
    SUpdateFile file;
    // Intel HEX data records, the ESC loader's framing, then the end record.
    std::vector<Bytes> payloads(Uniform(random, 0, MAX_VX_LINES - 1));
    for (Bytes& payload : payloads) {
        payload.resize(Uniform(random, 1, MAX_VX_LINE_BYTES));
        for (std::uint8_t& byte : payload)
            byte = RandomByte(random);
    }
    file.escFrames = VxImage(payloads);
    const std::string lineEnd = Uniform(random, 0, 1) ? "\r\n" : "\n";
    std::string text = VxText(file.escFrames, lineEnd);
    if (Uniform(random, 0, 1))
        text.resize(text.size() - lineEnd.size()); // the last line without its line end
    file.path = folder.WriteFile(std::string("update") + UpdateKindOf(EUpdateKind::Vx).extension, text);
    file.writes = ESC_OPENING_WRITES + file.escFrames.size();
    return file;
}

SUpdateFile MakeUpdFile(std::mt19937_64& random, const CTempFolder& folder)
{
    SUpdateFile file;
    // The last record, all 0xFF, ends the ESC's image.
    const std::uint32_t records = Uniform(random, 1, MAX_UPD_RECORDS);
    const Bytes content = UpdRecords(records, [&] { return RandomByte(random); });
    for (auto record = content.begin(); record != content.end(); record += UPD_RECORD_SIZE)
        file.escFrames.emplace_back(record, record + UPD_RECORD_SIZE);
    file.path = folder.WriteFile(std::string("update") + UpdateKindOf(EUpdateKind::Upd).extension, content);
    file.writes = ESC_OPENING_WRITES + records;
    return file;
}

namespace {

// The HEX text of a random box image, with what the box must hold after it.
std::string MakeHexText(std::mt19937_64& random, SUpdateFile& file)
{
    file.image.assign(FLASH_IMAGE_SIZE, 0xFF);
    // The device check accepts a last page of 29 or 62 (124 lies beyond the
    // signature page and is refused).
    const std::uint32_t lastPage = Uniform(random, 0, 5) == 0 ? 29 : BOOTLOADER_SIGNATURE_PAGE;
    // Sparse, middling or nearly full images.
    const std::uint32_t fillPercent = std::array<std::uint32_t, 3>{5, 35, 90}[Uniform(random, 0, 2)];
    std::string text;
    std::uint64_t pages = 0;
    for (std::uint32_t page = FIRST_APP_PAGE; page <= lastPage; ++page) {
        if (page != lastPage && Uniform(random, 1, 100) > fillPercent)
            continue;
        std::uint32_t first = Uniform(random, 0, FLASH_PAGE_SIZE - 1);
        std::uint32_t end = Uniform(random, first + 1, FLASH_PAGE_SIZE);
        if (page == lastPage) {
            first = std::min(first, DEVICE_CODE_OFFSET);
            end = DEVICE_CODE_OFFSET + std::uint32_t(DEVICE_CODE.size());
            if (page == BOOTLOADER_SIGNATURE_PAGE && Uniform(random, 1, SIGNATURE_DATA_IN) == 1)
                end = FLASH_PAGE_SIZE;
        }
        const std::uint32_t base = page * FLASH_PAGE_SIZE;
        for (std::uint32_t offset = first; offset < end; ++offset)
            file.image[base + offset] = RandomByte(random);
        if (page == lastPage)
            std::copy(DEVICE_CODE.begin(), DEVICE_CODE.end(), file.image.begin() + base + DEVICE_CODE_OFFSET);
        const std::span<const std::uint8_t> data(file.image.data() + base + first, end - first);
        text += HexDataRecords(base + first, data, HEX_RECORD_BYTES);
        file.pageUsed[page] = true;
        file.crcWrites.push_back(BOX_OPENING_WRITES + pages * WRITES_PER_PAGE + WRITES_PER_PAGE);
        ++pages;
    }
    text += HEX_END_LINE;
    file.writes = BOX_OPENING_WRITES + pages * WRITES_PER_PAGE + BOX_CLOSING_WRITES;
    return text;
}

} // namespace

SUpdateFile MakeHexFile(std::mt19937_64& random, const CTempFolder& folder)
{
    SUpdateFile file;
    const std::string text = MakeHexText(random, file);
    file.path = folder.WriteFile(std::string("update") + UpdateKindOf(EUpdateKind::Box).extension, text);
    return file;
}

SUpdateFile MakeBoxImageForTheEsc(std::mt19937_64& random, const CTempFolder& folder, EUpdateKind kind)
{
    SUpdateFile image;
    const std::string text = MakeHexText(random, image);
    SUpdateFile file;
    file.boxImageForm = Uniform(random, 0, std::uint32_t(TEXT_FILE_FORMS.size()) - 1);
    // Chosen in the window through "All Files", under either name.
    const std::string name
        = std::string("box") + UpdateKindOf(Uniform(random, 0, 1) ? EUpdateKind::Box : kind).extension;
    file.path = folder.WriteFile(name, InForm(text, TEXT_FILE_FORMS[*file.boxImageForm]));
    return file; // no frames to hold, no write to make
}

} // namespace quarn::campaign
