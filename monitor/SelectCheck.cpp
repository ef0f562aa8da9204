#include "monitor/SelectCheck.h"

#include "link/OpenRefusal.h"

namespace quarn {

namespace {
ESelectReason NotIdentifiedReason(CSession& session)
{
    // The box's own state comes first: neither target can be reached while
    // its application does not start.
    if (session.BoxAnswersOnlyInBootloader())
        return ESelectReason::BoxInBootloaderOnly;
    switch (session.Target()) {
    case TARGET_BOX:
        return ESelectReason::BoxNotIdentified;
    case TARGET_ESC:
        return ESelectReason::EscNotIdentified;
    default:
        return ESelectReason::NoTarget;
    }
}
} // namespace

ESelectReason SelectReason(CSession& session)
{
    switch (CheckSelect(session)) {
    case ESelectRefusal::NoBox:
        if (session.Link().OpenRefusal().reason != EOpenRefusal::None)
            return ESelectReason::BoxCannotBeOpened;
        // Sent back from its bootloader, such a box restarts there, off the
        // bus for a while: it was found, and is not to be looked for.
        return session.BoxAnswersOnlyInBootloader() ? ESelectReason::BoxRestartingInBootloader
                                                    : ESelectReason::NoBoxFound;
    case ESelectRefusal::NotIdentified:
        return NotIdentifiedReason(session);
    case ESelectRefusal::BoxTooOld:
        return ESelectReason::BoxTooOld;
    case ESelectRefusal::None:
        break;
    }
    return ESelectReason::None;
}

const SSelectRefusalRow& SelectRefusalRow(ESelectReason reason)
{
    for (const SSelectRefusalRow& row : SELECT_REFUSALS)
        if (row.reason == reason)
            return row;
    // None has no row, and callers ask only for a refusal's.
    return SELECT_REFUSALS[0];
}

std::string SelectRefusalText(const SSelectRefusalRow& row)
{
    std::string text = row.text;
    if (*row.line)
        text += std::string("\n") + row.line;
    return text;
}

std::string SelectRefusalText(CSession& session, ESelectReason reason)
{
    if (reason != ESelectReason::BoxCannotBeOpened)
        return SelectRefusalText(SelectRefusalRow(reason));
    const SOpenRefusal refusal = session.Link().OpenRefusal();
    return std::string(TEXT_ERROR_HANDLE) + "\nThe programming box at USB " + refusal.busPath
        + " was found but cannot be opened: " + RefusalReason(refusal.reason) + ".\n" + RefusalFix(refusal.reason);
}

} // namespace quarn
