/*
 * Loads one generated firmware file again and again into the same image, and reports the median,
 * fastest and slowest load.
 */
#include "HexLoadBench.h"

#include "update/HexImage.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace quarn::bench {

namespace {

bool FlagsExactlyAppPages(const CHexImage& image)
{
    for (std::uint32_t page = 0; page < FLASH_PAGE_COUNT; ++page)
        if (bool(image.m_pageUsed[page]) != (page >= FIRST_APP_PAGE))
            return false;
    return true;
}

} // namespace

SHexLoadRun MeasureHexLoad(const CTempFolder& folder, std::uint32_t loads)
{
    const std::string path = folder.PathOf("bench-full.hex");
    WriteHexFile(path, FIRST_APP_PAGE, FLASH_PAGE_COUNT - 1);

    SHexLoadRun run;
    run.ok = loads > 0;
    auto image = std::make_unique<CHexImage>();
    image->m_strHexPath = path;
    std::vector<double> times;
    for (std::uint32_t load = 0; load < loads; ++load) {
        // Clearing stays outside the timed stretch, as does the page check after it.
        image->Clear();
        const auto start = std::chrono::steady_clock::now();
        const bool loaded = image->LoadHexFile();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // One failed load or one wrongly flagged page keeps `ok` false for the rest of the run.
        run.ok = run.ok && loaded && FlagsExactlyAppPages(*image);
    }
    if (times.empty())
        return run;
    std::sort(times.begin(), times.end());
    // An even count takes the upper of the two middle times: with 4 loads, index 2, the third
    // fastest.
    run.medianMs = times[times.size() / 2];
    run.fastestMs = times.front();
    run.slowestMs = times.back();
    return run;
}

} // namespace quarn::bench
