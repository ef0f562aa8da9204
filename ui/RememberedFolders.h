#pragma once
// The folder in which each kind of firmware file was last chosen, kept across
// runs in the platform's settings place: ESC files (vx, upd) and box files
// (HEX) usually lie apart, so each kind has its own. The kind is the update's,
// not the file's extension: the upd procedure proposes "hex" for its records.

#include <QString>

namespace quarn {

enum class EFileKind { Esc, Box };

class CRememberedFolders {
public:
    // Where the dialog for files of `kind` opens: the folder of the last such
    // file chosen, or `firstFolder` the first time (or when that folder has
    // gone).
    QString StartFolder(EFileKind kind, const QString& firstFolder) const;
    void Remember(EFileKind kind, const QString& chosenFile);
};

} // namespace quarn
