#include "ui/QuarnForVxUpdateOnlyApp.h"

#include "ui/QuarnForVxUpdateOnlyDlg.h"
#include "ui/StopSignals.h"

#include <QApplication>

#include <memory>

namespace quarn {

bool CQuarnForVxUpdateOnlyApp::InitInstance(const QString& fileFolder)
{
    auto window = std::make_unique<CQuarnForVxUpdateOnlyDlg>(m_usb, m_clock);
    window->SetFileFolder(fileFolder);
    // A logout or `kill` closes the window as CLOSE does, never in the middle
    // of an update.
    CStopSignals stop;
    QObject::connect(&stop, &CStopSignals::Raised, window.get(), &QDialog::reject);
    QApplication::setWindowIcon(window->windowIcon());
    window->exec();
    window.reset();
    return false;
}

} // namespace quarn
