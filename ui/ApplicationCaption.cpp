#include "ui/ApplicationCaption.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace quarn {

QString ApplicationCaption() { return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName(); }

} // namespace quarn
