/*
 * Turns a filter string of description and pattern pairs, separated by "|", into the form Qt's
 * file dialog takes, and sets such a dialog up to open one existing file.
 */
#include "ui/FileFilter.h"

#include <QFileDialog>
#include <QRegularExpression>
#include <QStringList>

namespace quarn {

namespace {
QString QtPatterns(const QString& patterns)
{
    QStringList converted;
    for (QString pattern : patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        pattern = pattern.trimmed();
        // On the desktop of origin "*.*" also matches names without a dot.
        converted << (pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern);
    }
    return converted.join(QLatin1Char(' '));
}
} // namespace

QString ConvertFileFilter(const std::string& filter)
{
    // "Firmware (*.bin;*.hex)|*.bin;*.hex||" splits into four parts, the last two empty, and gives
    // "Firmware (*.bin *.hex)".
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    static const QRegularExpression trailingBrackets(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
    QStringList entries;
    // Stops at the first wholly empty pair; a last description without patterns is left out.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty() && parts[i + 1].isEmpty())
            break;
        QString description = parts[i];
        // The patterns are appended in brackets below, so a list already in the description would
        // show twice.
        description.remove(trailingBrackets);
        entries << description + QStringLiteral(" (") + QtPatterns(parts[i + 1]) + QLatin1Char(')');
    }
    return entries.join(QStringLiteral(";;"));
}

void ConfigureOpenDialog(QFileDialog& dialog, const QString& qtFilter, const QString& defaultExt)
{
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(qtFilter);
    dialog.setDefaultSuffix(defaultExt);
}

} // namespace quarn
