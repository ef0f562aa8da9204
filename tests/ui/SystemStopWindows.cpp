#include "SystemStop.h"

#include <QDialog>
#include <QGuiApplication>
#include <QtTest>

#include <windows.h>

namespace quarn::test {

// A logoff or shutdown reaches the program as WM_QUERYENDSESSION, which only
// the windows platform gives a native window to receive.
void AddSystemStopRows()
{
    if (QGuiApplication::platformName() != QLatin1String("windows"))
        return;
    QTest::newRow("logoff") << "logoff" << int(QDialog::Rejected);
    QTest::newRow("shutdown") << "shutdown" << int(QDialog::Rejected);
}

bool AskSystemStop(QWidget& window, const QString& ending)
{
    const LPARAM kind = ending == QLatin1String("logoff") ? ENDSESSION_LOGOFF : 0;
    const HWND handle = reinterpret_cast<HWND>(window.winId());
    // FALSE: the program asks Windows to keep the session. Windows then
    // tells it that the session goes on.
    const bool kept = ::SendMessageW(handle, WM_QUERYENDSESSION, 0, kind) == FALSE;
    if (kept)
        ::SendMessageW(handle, WM_ENDSESSION, FALSE, kind);
    return kept;
}

} // namespace quarn::test
