#pragma once
// The three kinds of update and what each one is: the device that takes it,
// the ending of its files and the file dialog it opens. Whoever needs one of
// these facts asks here.

#include "link/WindowPort.h"

#include <optional>
#include <string>

namespace quarn {

enum class EUpdateKind { Vx, Upd, Box };

struct SUpdateKind {
    EUpdateKind kind;
    EUpdatedDevice device;
    const char* name;       // as the fault campaign's table lists it
    const char* extension;  // the ending of its files' names, lower case
    const char* fileFilter; // the file dialog's, description and pattern separated by '|'
    const char* defaultExtension;
};

// In the order of EUpdateKind.
inline constexpr SUpdateKind UPDATE_KINDS[] = {
    {EUpdateKind::Vx, EUpdatedDevice::Esc, "vx", ".vx", "Update Files (*.vx)|*.vx|All Files (*.*)|*.*|", "vx"},
    // The upd dialog proposes "hex", not "upd", and names its files "Hex
    // Files", as the box's original program did: users find what they know.
    {EUpdateKind::Upd, EUpdatedDevice::Esc, "upd", ".upd", "Hex Files (*.upd)|*.upd|All Files (*.*)|*.*|", "hex"},
    {EUpdateKind::Box, EUpdatedDevice::Box, "box HEX", ".hex", "Hex Files (*.hex)|*.hex|All Files (*.*)|*.*|", "hex"},
};

constexpr const SUpdateKind& UpdateKindOf(EUpdateKind kind) { return UPDATE_KINDS[int(kind)]; }

// The window's file dialog for an update of `kind`; empty when cancelled.
inline std::optional<std::string> ChooseUpdateFile(CWindowPort& port, const SUpdateKind& kind)
{
    return port.ChooseFile(kind.fileFilter, kind.defaultExtension);
}

static_assert(UpdateKindOf(EUpdateKind::Vx).kind == EUpdateKind::Vx
              && UpdateKindOf(EUpdateKind::Upd).kind == EUpdateKind::Upd
              && UpdateKindOf(EUpdateKind::Box).kind == EUpdateKind::Box);

} // namespace quarn
