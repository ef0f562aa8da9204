#pragma once
// Reading the box's firmware from an Intel HEX file that fills the whole
// application flash (pages 10 to 125 of the 64,512-byte image).

#include "BenchFiles.h"

#include <cstdint>

namespace quarn::bench {

struct SHexLoadRun {
    bool ok = false; // every load succeeded and flagged exactly those pages
    double medianMs = 0;
    double fastestMs = 0;
    double slowestMs = 0;
};

SHexLoadRun MeasureHexLoad(const CTempFolder& folder, std::uint32_t loads);

} // namespace quarn::bench
