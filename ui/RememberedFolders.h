#pragma once
// The folder in which each kind of firmware file was last chosen, kept across
// runs in the platform's settings place: ESC files (vx, upd) and box files
// (HEX) usually lie apart, so each device has its own. The device is the
// update's, not the file's extension: the upd dialog proposes "hex" for its
// records (update/UpdateKind.h).

#include "link/WindowPort.h"

#include <QString>

namespace quarn {

class CRememberedFolders {
public:
    // Where the dialog for files of `device` opens: the folder of the last such
    // file chosen, or `firstFolder` the first time (or when that folder has
    // gone).
    QString StartFolder(EUpdatedDevice device, const QString& firstFolder) const;
    void Remember(EUpdatedDevice device, const QString& chosenFile);
};

} // namespace quarn
