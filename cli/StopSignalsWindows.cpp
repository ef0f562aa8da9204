#include "StopSignals.h"

#include <csignal>

#include <windows.h>

namespace quarn {

namespace {

CStopRequest* g_pStop = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    g_pStop->Raise(interrupt ? SIGINT : SIGTERM);
    // Windows ends the program as soon as this returns from a closed console,
    // a logoff or a shutdown, and at the latest some seconds later: until
    // then the update goes on.
    if (!interrupt)
        ::Sleep(INFINITE);
    return TRUE;
}

} // namespace

void CatchStopSignals(CStopRequest& stop)
{
    g_pStop = &stop;
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

} // namespace quarn
