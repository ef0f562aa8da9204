#include "update/UpdateFailure.h"

namespace quarn {

namespace {
constexpr char TEXT_PLUG_IN_AGAIN[] = "The programming box is no longer connected: plug it in again.";
} // namespace

std::string WayBackLines(CBoxLink& link, CWindowPort& port, EUpdatedDevice device)
{
    std::string lines;
    if (!link.IsOnBus())
        lines += std::string("\n") + TEXT_PLUG_IN_AGAIN;
    const std::string wayBack = port.WayBack(device);
    if (!wayBack.empty())
        lines += "\n" + wayBack;
    return lines;
}

SUpdateOutcome ShowFailure(CBoxLink& link, CWindowPort& port, EUpdatedDevice device, SUpdateOutcome outcome,
                           EMessageIcon icon)
{
    std::string message = outcome.text;
    if (outcome.result == EUpdateResult::FailedMayHaveChanged)
        message += WayBackLines(link, port, device);
    port.ShowMessage(message, icon);
    port.SetVersionText("");
    return outcome;
}

} // namespace quarn
