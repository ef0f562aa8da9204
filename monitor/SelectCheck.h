#pragma once
// The checks that SELECT makes before it hands an update to the worker, in
// their order, and the one table of the boxes that refuse it: text, caption,
// icon and the line below the text that says the way forward. The window,
// quarn-flash, session-sim and the fault campaign show a refusal from here.

#include "link/WindowPort.h"
#include "monitor/Session.h"
#include "update/UpdateGate.h"

#include <string>

namespace quarn {

enum class ESelectRefusal { None, NoBox, NotIdentified, BoxTooOld };

// What the program knows of why SELECT was refused; it picks the row of the
// table, and with it the second line.
enum class ESelectReason {
    None,
    NoBoxFound,
    BoxCannotBeOpened,
    NoTarget,
    BoxNotIdentified,
    EscNotIdentified,
    BoxInBootloaderOnly,
    // A box that answered only in its bootloader, off the bus while it restarts.
    BoxRestartingInBootloader,
    BoxTooOld,
};

inline constexpr char TEXT_BOX_TOO_OLD[]
    = "The programming box version is too low, please upgrade the programming box to EE460138 or above.";
inline constexpr char CAPTION_QUARN[] = "Quarn";
inline constexpr char CAPTION_WARNING[] = "Warning";

struct SSelectRefusalRow {
    ESelectReason reason;
    const char* text;    // the box's own words
    const char* caption; // nullptr: the program's own name
    EMessageIcon icon;
    const char* line; // the way forward, below the text; empty: none
};

// A box that is found but cannot be opened has no fixed line: its line is
// the bus path, the reason the system gave and the fix (SelectRefusalText).
inline constexpr SSelectRefusalRow SELECT_REFUSALS[] = {
    {ESelectReason::NoBoxFound, TEXT_ERROR_HANDLE, nullptr, EMessageIcon::None, "No programming box was found."},
    {ESelectReason::BoxCannotBeOpened, TEXT_ERROR_HANDLE, nullptr, EMessageIcon::None, ""},
    {ESelectReason::NoTarget, TEXT_DEVICE_CONNECTION_ERROR, CAPTION_QUARN, EMessageIcon::Error,
     "No device is chosen: choose PROGRAM BOX or ESC."},
    {ESelectReason::BoxNotIdentified, TEXT_DEVICE_CONNECTION_ERROR, CAPTION_QUARN, EMessageIcon::Error,
     "The programming box has not been identified yet: wait until its lamp is green."},
    {ESelectReason::EscNotIdentified, TEXT_DEVICE_CONNECTION_ERROR, CAPTION_QUARN, EMessageIcon::Error,
     "The ESC has not been identified yet: wait until its lamp is green."},
    {ESelectReason::BoxInBootloaderOnly, TEXT_DEVICE_CONNECTION_ERROR, CAPTION_QUARN, EMessageIcon::Error,
     "The programming box answers only in its bootloader: choose PROGRAM BOX, tick REPAIR MODE and load its "
     "firmware."},
    // Sent back from its bootloader, the box may yet start its firmware.
    {ESelectReason::BoxRestartingInBootloader, TEXT_ERROR_HANDLE, nullptr, EMessageIcon::None,
     "The programming box is restarting; it answered only in its bootloader. If its USB lamp keeps coming and "
     "going, choose PROGRAM BOX, tick REPAIR MODE and load its firmware."},
    {ESelectReason::BoxTooOld, TEXT_BOX_TOO_OLD, CAPTION_WARNING, EMessageIcon::Warning, ""},
};

inline ESelectRefusal CheckSelect(CSession& session)
{
    if (!session.Link().IsOpen())
        return ESelectRefusal::NoBox;
    // A target or REPAIR MODE chosen a moment ago may still show the link
    // state of the device identified before: that is not the one to update.
    if (!session.IsIdentifiedFor(session.Target(), session.Port().IsRepairChecked()))
        return ESelectRefusal::NotIdentified;
    if (session.Target() == TARGET_ESC && session.IsBoxTooOld())
        return ESelectRefusal::BoxTooOld;
    return ESelectRefusal::None;
}

// CheckSelect's refusal, told by what the session knows of the device.
ESelectReason SelectReason(CSession& session);
const SSelectRefusalRow& SelectRefusalRow(ESelectReason reason);
// The row's text with its line below it.
std::string SelectRefusalText(const SSelectRefusalRow& row);
// The same for a refusal of this session, whose line may name the box that
// could not be opened.
std::string SelectRefusalText(CSession& session, ESelectReason reason);

} // namespace quarn
