// The updater for real programming boxes on the USB bus. With QUARN_TRACE=FILE
// in its environment, every call to the box's USB chip is recorded into FILE.

#include "link/Clock.h"
#include "link/libusb/LibUsbXpress.h"
#include "link/trace/TracingUsb.h"
#include "ui/ApplicationCaption.h"
#include "ui/QuarnForVxUpdateOnlyApp.h"

#include <QApplication>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>

namespace {
constexpr char USAGE[] = "usage: QuarnForVxUpdateOnly [-h|--help | -V|--version]\n"
                         "\n"
                         "Opens the window that loads firmware into an ESC, or into the USB programming\n"
                         "box (10C4:EA61) the ESC is reached through. quarn-flash does the same from\n"
                         "the command line.\n"
                         "\n"
                         "  -h, --help     print this text and exit\n"
                         "  -V, --version  print the program's version and exit\n";

bool Is(const char* argument, const char* shortForm, const char* longForm)
{
    return std::strcmp(argument, shortForm) == 0 || std::strcmp(argument, longForm) == 0;
}
} // namespace

// Exit codes: 0 after help, version or a finished run, 2 when the trace cannot be opened, 3
// without a display.
int main(int argc, char** argv)
{
    // Answered before anything of the window exists, so that they need no display.
    if (argc == 2 && Is(argv[1], "-h", "--help")) {
        std::cout << USAGE;
        return 0;
    }
    if (argc == 2 && Is(argv[1], "-V", "--version")) {
        std::cout << quarn::PROGRAM_NAME << ' ' << QUARN_PACKAGE_VERSION << '\n';
        return 0;
    }
    // Has to precede QApplication, whose constructor ends the process itself when it finds no
    // display, so the message and code 3 would be lost.
    if (!quarn::DisplayAvailable()) {
        std::cerr << "QuarnForVxUpdateOnly: no display to open the window on.\n";
        return 3;
    }
    QApplication application(argc, argv);
    // Order matters: locals are destroyed in reverse, so the app goes first, then the tracer, and
    // only then the stream, clock and link they were given.
    quarn::CLibUsbXpress usb;
    quarn::CRealClock clock;
    std::ofstream trace;
    std::unique_ptr<quarn::CTracingUsb> traced;
    // An empty QUARN_TRACE counts as unset. An existing file is overwritten at each start.
    if (const char* file = std::getenv("QUARN_TRACE"); file && *file) {
        trace.open(file, std::ios::trunc);
        if (!trace) {
            std::cerr << "QuarnForVxUpdateOnly: cannot write the trace " << file << "\n";
            return 2;
        }
        traced = std::make_unique<quarn::CTracingUsb>(usb, clock, trace);
    }
    // The cast gives both branches the common base type, so the result is a reference to one of
    // the two objects.
    quarn::CQuarnForVxUpdateOnlyApp app(traced ? static_cast<quarn::CUsbXpress&>(*traced) : usb, clock);
    app.InitInstance();
    return 0;
}
