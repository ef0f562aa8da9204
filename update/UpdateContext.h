#pragma once
// What an update procedure may use of the session, and nothing more: the link
// to the box, the window, the last check before the first command, the image
// of the box's firmware, and the flag that makes the monitor read the
// device's version anew after the update.

#include "link/BoxLink.h"
#include "link/WindowPort.h"
#include "update/HexImage.h"
#include "update/UpdateGate.h"

#include <cstdint>

namespace quarn {

struct SUpdateContext {
    CBoxLink& link;
    CWindowPort& port;
    CUpdateGate& gate;
    CHexImage& hexImage;
    std::uint32_t& refreshVersion;
};

} // namespace quarn
