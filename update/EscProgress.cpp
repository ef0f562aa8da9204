/*
 * Shows an ESC update's percentage on the bar and as text.
 */
#include "update/EscProgress.h"

namespace quarn {

std::string ShowEscProgress(CWindowPort& port, std::uint64_t percent)
{
    std::string text = std::to_string(percent) + "%";
    int lower = 0;
    int upper = 0;
    port.GetProgressRange(lower, upper);
    // Compared as signed 64-bit, so a negative bound is not taken for a huge one.
    if (lower <= std::int64_t(percent) && std::int64_t(percent) <= upper) {
        port.SetProgressPos(int(percent));
        port.InvalidateProgress();
    }
    port.SetProgressText(text);
    return text;
}

} // namespace quarn
