/*
 * Shows a failed outcome in a message box and returns it with its text unchanged, since the
 * way-back lines go only into the message.
 */
#include "update/UpdateFailure.h"

namespace quarn {

namespace {
constexpr char TEXT_PLUG_IN_AGAIN[] = "The programming box is no longer connected: plug it in again.";
} // namespace

std::string WayBackLines(CBoxLink& link, CWindowPort& port, EUpdatedDevice device, EBoxAway away)
{
    std::string lines;
    // The bus is queried only for a box taken as pulled out; a restarting one may be absent for a
    // while without needing the user.
    if (away == EBoxAway::Pulled && !link.IsOnBus())
        lines += std::string("\n") + TEXT_PLUG_IN_AGAIN;
    const std::string wayBack = port.WayBack(device);
    if (!wayBack.empty())
        lines += "\n" + wayBack;
    return lines;
}

SUpdateOutcome ShowFailure(CBoxLink& link, CWindowPort& port, EUpdatedDevice device, SUpdateOutcome outcome,
                           EMessageIcon icon, EBoxAway away)
{
    std::string message = outcome.text;
    if (outcome.result == EUpdateResult::FailedMayHaveChanged)
        message += WayBackLines(link, port, device, away);
    port.ShowMessage(message, icon);
    port.SetVersionText("");
    return outcome;
}

} // namespace quarn
