/*
 * Judges by environment variables alone whether a window can be shown: any one of three being
 * non-empty is enough, and no connection is tried.
 */
#include "ui/QuarnForVxUpdateOnlyApp.h"

#include <cstdlib>

namespace quarn {

namespace {
bool EnvironmentSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}
} // namespace

bool DisplayAvailable()
{
    return EnvironmentSet("DISPLAY") || EnvironmentSet("WAYLAND_DISPLAY") || EnvironmentSet("QT_QPA_PLATFORM");
}

const char* MissingDisplay() { return "DISPLAY and WAYLAND_DISPLAY are empty, QT_QPA_PLATFORM is not set"; }

} // namespace quarn
