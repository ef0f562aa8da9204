#pragma once
// The checks that SELECT makes before it hands an update to the worker, in
// their order, with the texts of the boxes that refuse it.

#include "monitor/Session.h"
#include "update/UpdateGate.h"

namespace quarn {

enum class ESelectRefusal { None, NoBox, NotIdentified, BoxTooOld };

inline constexpr char TEXT_BOX_TOO_OLD[]
    = "The programming box version is too low, please upgrade the programming box to EE460138 or above.";
inline constexpr char CAPTION_QUARN[] = "Quarn";
inline constexpr char CAPTION_WARNING[] = "Warning";

inline ESelectRefusal CheckSelect(CSession& session)
{
    if (!session.Link().IsOpen())
        return ESelectRefusal::NoBox;
    // A target or REPAIR MODE chosen a moment ago may still show the link
    // state of the device identified before: that is not the one to update.
    if (!session.IsIdentifiedFor(session.m_nTarget, session.Port().IsRepairChecked()))
        return ESelectRefusal::NotIdentified;
    if (session.m_nTarget == TARGET_ESC && session.m_bBoxTooOld)
        return ESelectRefusal::BoxTooOld;
    return ESelectRefusal::None;
}

} // namespace quarn
