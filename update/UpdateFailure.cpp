#include "update/UpdateFailure.h"

namespace quarn {

SUpdateOutcome ShowFailure(CWindowPort& port, EUpdatedDevice device, SUpdateOutcome outcome, EMessageIcon icon)
{
    std::string message = outcome.text;
    if (outcome.result == EUpdateResult::FailedMayHaveChanged) {
        const std::string wayBack = port.WayBack(device);
        if (!wayBack.empty())
            message += "\n" + wayBack;
    }
    port.ShowMessage(message, icon);
    port.SetVersionText("");
    return outcome;
}

} // namespace quarn
