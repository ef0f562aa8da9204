/*
 * Asks the terminal driver for the width; a failed ioctl, as on a pipe, gives 0.
 */
#include "TerminalWidth.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace quarn {

int TerminalColumns()
{
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

} // namespace quarn
