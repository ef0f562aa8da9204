#include "TerminalWidth.h"

#include <windows.h>

namespace quarn {

int TerminalColumns()
{
    // The buffer's width, not the window's: the console wraps at the buffer.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return 0;
    return info.dwSize.X;
}

} // namespace quarn
