#include "ui/StopSignals.h"

#include <QApplication>
#include <QSessionManager>
#include <QWidget>

#include <algorithm>
#include <csignal>
#include <vector>

#include <windows.h>

namespace quarn {

namespace {
// What Windows shows beside the program's name on the screen that lists the
// programs keeping a logoff or shutdown waiting.
const wchar_t SESSION_END_REASON[] = L"An update is still running. The window closes as soon as it has ended: "
                                     L"do not unplug the device.";
} // namespace

// The windows that were given a reason to keep the session; the reason goes
// with the object.
struct CStopSignals::SCatcher {
    std::vector<HWND> blocking;
};

CStopSignals::CStopSignals()
    : m_pCatcher(std::make_unique<SCatcher>())
{
    // Windows asks every program before a logoff or shutdown; the answer is
    // given when this returns. A window that the close request left open is
    // in an update, and the session end is refused while it runs. Windows
    // then lets the user wait or end the program anyway.
    connect(
        qApp, &QGuiApplication::commitDataRequest, this,
        [this](QSessionManager& manager) {
            emit Raised(SIGTERM);
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (!window->isVisible())
                    continue;
                manager.cancel();
                const HWND handle = reinterpret_cast<HWND>(window->winId());
                if (::ShutdownBlockReasonCreate(handle, SESSION_END_REASON)
                    && std::find(m_pCatcher->blocking.begin(), m_pCatcher->blocking.end(), handle)
                        == m_pCatcher->blocking.end())
                    m_pCatcher->blocking.push_back(handle);
            }
        },
        Qt::DirectConnection);
}

CStopSignals::~CStopSignals()
{
    for (const HWND handle : m_pCatcher->blocking)
        ::ShutdownBlockReasonDestroy(handle);
}

} // namespace quarn
