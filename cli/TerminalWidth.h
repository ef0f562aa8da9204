#pragma once
// How wide the terminal is that standard output shows on, so that the
// progress line redrawn in place never wraps.

namespace quarn {

// Columns of the terminal (on Windows, of the console's screen buffer); 0
// when standard output is not one or its width is not known. Asked at each
// redraw: the user may resize the window during an update.
int TerminalColumns();

} // namespace quarn
