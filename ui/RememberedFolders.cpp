#include "ui/RememberedFolders.h"

#include <QFileInfo>
#include <QSettings>

namespace quarn {

namespace {
QSettings Settings() { return QSettings(QStringLiteral("Quarn"), QStringLiteral("QuarnForVxUpdateOnly")); }

QString Key(EFileKind kind)
{
    return kind == EFileKind::Box ? QStringLiteral("folders/box") : QStringLiteral("folders/esc");
}
} // namespace

QString CRememberedFolders::StartFolder(EFileKind kind, const QString& firstFolder) const
{
    const QString folder = Settings().value(Key(kind)).toString();
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    return firstFolder;
}

void CRememberedFolders::Remember(EFileKind kind, const QString& chosenFile)
{
    Settings().setValue(Key(kind), QFileInfo(chosenFile).absolutePath());
}

} // namespace quarn
