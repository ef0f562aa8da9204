#include "ui/ApplicationCaption.h"

#include <QCoreApplication>

namespace quarn {

// Qt's application name is the file's name unless the program sets one.
QString ApplicationCaption() { return QCoreApplication::applicationName(); }

} // namespace quarn
