#pragma once
// The folder in which each kind of firmware file was last chosen, kept across
// runs in the platform's settings place: ESC files (vx, upd) and box files
// (HEX) usually lie apart, so each kind has its own.

#include <QString>

namespace quarn {

class CRememberedFolders {
public:
    // Where the dialog for files of `defaultExt` opens: the folder of the
    // last such file chosen, or the user's home folder the first time (or
    // when that folder has gone).
    QString StartFolder(const QString& defaultExt) const;
    void Remember(const QString& defaultExt, const QString& chosenFile);
};

} // namespace quarn
