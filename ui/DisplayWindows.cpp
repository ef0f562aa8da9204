#include "ui/QuarnForVxUpdateOnlyApp.h"

#include <windows.h>

namespace quarn {

// Every desktop session has a display; a service, or a program started from
// a remote shell without a desktop, runs on a window station that shows
// nothing.
bool DisplayAvailable()
{
    USEROBJECTFLAGS flags{};
    const HWINSTA station = ::GetProcessWindowStation();
    return station && ::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)
        && (flags.dwFlags & WSF_VISIBLE) != 0;
}

const char* MissingDisplay() { return "this session shows no desktop: a service, or a remote shell without one"; }

} // namespace quarn
