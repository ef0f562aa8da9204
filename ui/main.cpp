// The updater for real programming boxes on the USB bus.

#include "link/Clock.h"
#include "link/libusb/LibUsbXpress.h"
#include "ui/QuarnForVxUpdateOnlyApp.h"

#include <QApplication>

#include <iostream>

int main(int argc, char** argv)
{
    if (!quarn::DisplayAvailable()) {
        std::cerr << "QuarnForVxUpdateOnly: no display to open the window on.\n";
        return 3;
    }
    QApplication application(argc, argv);
    quarn::CLibUsbXpress usb;
    quarn::CRealClock clock;
    quarn::CQuarnForVxUpdateOnlyApp app(usb, clock);
    app.InitInstance();
    return 0;
}
