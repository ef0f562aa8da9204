// The updater for real programming boxes on the USB bus. With QUARN_TRACE=FILE
// in its environment, every call to the box's USB chip is recorded into FILE.

#include "link/Clock.h"
#include "link/libusb/LibUsbXpress.h"
#include "link/trace/TracingUsb.h"
#include "ui/QuarnForVxUpdateOnlyApp.h"

#include <QApplication>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>

int main(int argc, char** argv)
{
    if (!quarn::DisplayAvailable()) {
        std::cerr << "QuarnForVxUpdateOnly: no display to open the window on.\n";
        return 3;
    }
    QApplication application(argc, argv);
    quarn::CLibUsbXpress usb;
    quarn::CRealClock clock;
    std::ofstream trace;
    std::unique_ptr<quarn::CTracingUsb> traced;
    if (const char* file = std::getenv("QUARN_TRACE"); file && *file) {
        trace.open(file, std::ios::trunc);
        if (!trace) {
            std::cerr << "QuarnForVxUpdateOnly: cannot write the trace " << file << "\n";
            return 2;
        }
        traced = std::make_unique<quarn::CTracingUsb>(usb, clock, trace);
    }
    quarn::CQuarnForVxUpdateOnlyApp app(traced ? static_cast<quarn::CUsbXpress&>(*traced) : usb, clock);
    app.InitInstance();
    return 0;
}
