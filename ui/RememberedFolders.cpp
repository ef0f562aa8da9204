#include "ui/RememberedFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace quarn {

namespace {
QSettings Settings() { return QSettings(QStringLiteral("Quarn"), QStringLiteral("QuarnForVxUpdateOnly")); }

QString Key(const QString& defaultExt)
{
    return defaultExt.compare(QLatin1String("hex"), Qt::CaseInsensitive) == 0 ? QStringLiteral("folders/box")
                                                                              : QStringLiteral("folders/esc");
}
} // namespace

QString CRememberedFolders::StartFolder(const QString& defaultExt) const
{
    const QString folder = Settings().value(Key(defaultExt)).toString();
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    return QDir::homePath();
}

void CRememberedFolders::Remember(const QString& defaultExt, const QString& chosenFile)
{
    Settings().setValue(Key(defaultExt), QFileInfo(chosenFile).absolutePath());
}

} // namespace quarn
