/*
 * Both methods open the same settings store afresh and go through Key, so what Remember writes for
 * a device is what StartFolder later reads.
 */
#include "ui/RememberedFolders.h"

#include <QFileInfo>
#include <QSettings>

namespace quarn {

namespace {
QSettings Settings() { return QSettings(QStringLiteral("Quarn"), QStringLiteral("QuarnForVxUpdateOnly")); }

QString Key(EUpdatedDevice device)
{
    return device == EUpdatedDevice::Box ? QStringLiteral("folders/box") : QStringLiteral("folders/esc");
}
} // namespace

QString CRememberedFolders::StartFolder(EUpdatedDevice device, const QString& firstFolder) const
{
    const QString folder = Settings().value(Key(device)).toString();
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    return firstFolder;
}

void CRememberedFolders::Remember(EUpdatedDevice device, const QString& chosenFile)
{
    // Choosing /fw/a.hex stores /fw; a relative path is made absolute, so it does not depend on a
    // later run's working directory.
    Settings().setValue(Key(device), QFileInfo(chosenFile).absolutePath());
}

} // namespace quarn
