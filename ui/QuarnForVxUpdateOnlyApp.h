#pragma once
// The application: it creates the main window for the box backend it is
// given, runs it until one of its endings, and tears it down: the window goes
// at once, the worker is joined, the box is closed.

#include "link/Clock.h"
#include "link/UsbXpress.h"

#include <QString>

namespace quarn {

class CQuarnForVxUpdateOnlyApp {
public:
    CQuarnForVxUpdateOnlyApp(CUsbXpress& usb, CClock& clock)
        : m_usb(usb)
        , m_clock(clock)
    {
    }

    // Runs the main window modally; returns false, so that the program ends
    // when it returns. `fileFolder` is where the file dialog opens.
    bool InitInstance(const QString& fileFolder = QString());

private:
    CUsbXpress& m_usb;
    CClock& m_clock;
};

// Whether a window can be shown at all. On Linux: a display, or a platform
// chosen explicitly (such as offscreen); on Windows: a desktop that the
// session shows.
bool DisplayAvailable();
// What is missing when DisplayAvailable() is false, for the message saying so.
const char* MissingDisplay();

} // namespace quarn
