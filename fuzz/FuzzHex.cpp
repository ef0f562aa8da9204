// The box firmware's Intel HEX reader and the device check, on any file.
// Whatever the file holds, the image keeps the bootloader's pages untouched,
// only flagged pages differ from erased flash, reading is repeatable, and an
// accepted image ends on an accepted page that carries the device code.

#include "FuzzCheck.h"
#include "MemoryFile.h"

#include "link/Protocol.h"
#include "update/HexImage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace quarn;

namespace {

constexpr std::uint8_t ERASED = 0xFF;
constexpr std::uint32_t ACCEPTED_LAST_PAGES[] = {29, 62, 124};

bool PageErased(const CHexImage& image, std::uint32_t page)
{
    const auto begin = image.m_image.begin() + page * FLASH_PAGE_SIZE;
    return std::all_of(begin, begin + FLASH_PAGE_SIZE, [](std::uint8_t b) { return b == ERASED; });
}

void CheckImage(const CHexImage& image)
{
    for (std::uint32_t page = 0; page < FLASH_PAGE_COUNT; ++page) {
        if (page < FIRST_APP_PAGE)
            FUZZ_CHECK(!image.m_pageUsed[page]);
        FUZZ_CHECK(image.m_pageUsed[page] <= 1);
        if (!image.m_pageUsed[page])
            FUZZ_CHECK(PageErased(image, page));
    }
    const std::uint32_t last = image.LastUsedPage();
    FUZZ_CHECK(last == 0 || (last >= FIRST_APP_PAGE && last < FLASH_PAGE_COUNT && image.m_pageUsed[last]));
    for (std::uint32_t page = last + 1; page < FLASH_PAGE_COUNT; ++page)
        FUZZ_CHECK(!image.m_pageUsed[page]);

    if (image.CheckDevice() != EDeviceCheck::Accepted)
        return;
    FUZZ_CHECK(std::find(std::begin(ACCEPTED_LAST_PAGES), std::end(ACCEPTED_LAST_PAGES), last)
               != std::end(ACCEPTED_LAST_PAGES));
    const auto code = image.m_image.begin() + last * FLASH_PAGE_SIZE + DEVICE_CODE_OFFSET;
    FUZZ_CHECK(std::equal(DEVICE_CODE.begin(), DEVICE_CODE.end(), code));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static quarn::fuzz::CMemoryFile file;
    file.Replace(data, size);

    // 64 KB each, made once; ASan guards the ends of globals too.
    static CHexImage first;
    static CHexImage second;
    first.m_strHexPath = file.Path();
    first.Clear();
    const bool loaded = first.LoadHexFile();
    CheckImage(first);

    // A second reading of the same file gives the same result and image.
    second.m_strHexPath = file.Path();
    second.Clear();
    FUZZ_CHECK(second.LoadHexFile() == loaded);
    FUZZ_CHECK(second.m_image == first.m_image);
    FUZZ_CHECK(second.m_pageUsed == first.m_pageUsed);
    return 0;
}
