#include "StopSignals.h"

#include <csignal>

namespace quarn {

namespace {

CStopRequest* g_pStop = nullptr;

void OnSignal(int signal) { g_pStop->Raise(signal); }

} // namespace

void CatchStopSignals(CStopRequest& stop)
{
    g_pStop = &stop;
    struct sigaction action { };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal or ssh session is a request to stop like any other,
    // never a reason to leave a device half written.
    sigaction(SIGHUP, &action, nullptr);
    // Ctrl+\ asks to stop as Ctrl+C does; a core dump of a device half
    // written helps nobody.
    sigaction(SIGQUIT, &action, nullptr);
    // Output into a pipe that closed (`| head`) must not end the program: the
    // writes fail, the output stream stops, the update goes on to its end.
    signal(SIGPIPE, SIG_IGN);
    // Likewise a file that reaches the user's size limit (ulimit -f): its
    // writes fail, and the program says at the end what was lost.
    signal(SIGXFSZ, SIG_IGN);
}

} // namespace quarn
