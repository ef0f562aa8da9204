#pragma once
// Where everything of the main window sits, in pixels from its top-left
// corner. The window places its controls here, the artwork generator paints
// the background's labels and the buttons' pictures to fit, and the window
// tests check against the same numbers.

#include <QRect>

namespace quarn::geometry {

inline constexpr int WINDOW_WIDTH = 600;
inline constexpr int WINDOW_HEIGHT = 333;
// The light blue strip across the top, ending in its dark line.
inline constexpr int TITLE_STRIP_HEIGHT = 31;

// Controls.
inline constexpr QRect RECT_TITLE(55, 7, 300, 18);
inline constexpr QRect RECT_MIN(518, 6, 26, 21);
inline constexpr QRect RECT_CLOSE(553, 6, 38, 21);
inline constexpr QRect RECT_REPAIR(19, 63, 20, 20);
inline constexpr QRect RECT_RADIO_BOX(19, 103, 20, 20);
inline constexpr QRect RECT_RADIO_ESC(19, 128, 20, 20);
// As wide as the inside of the white version box and centred in it, so that
// the longest version text ("Unknown Version") shows whole.
inline constexpr QRect RECT_VERSION(98, 201, 142, 15);
inline constexpr QRect RECT_SELECT(16, 235, 65, 25);
inline constexpr QRect RECT_PROGRESS(92, 235, 400, 25);
inline constexpr QRect RECT_LED_BOX(14, 290, 16, 16);
inline constexpr QRect RECT_LED_ESC(252, 290, 16, 16);
inline constexpr QRect RECT_LED_USB(465, 290, 16, 16);

// Pixels of the background: the white box around the version text, and the
// ink of each painted label, both ends included.
inline constexpr QRect RECT_VERSION_BOX(92, 198, 154, 23);
inline constexpr QRect INK_REPAIR(QPoint(37, 68), QPoint(119, 77));
inline constexpr QRect INK_PROGRAM_BOX(QPoint(37, 108), QPoint(127, 117));
inline constexpr QRect INK_ESC(QPoint(37, 133), QPoint(59, 142));
inline constexpr QRect INK_FIRMWARE(QPoint(18, 196), QPoint(81, 205));
inline constexpr QRect INK_VERSION(QPoint(22, 213), QPoint(77, 222));
inline constexpr QRect INK_BOX_CONNECTION(QPoint(37, 293), QPoint(176, 305));
inline constexpr QRect INK_ESC_CONNECTION(QPoint(274, 293), QPoint(364, 302));
inline constexpr QRect INK_USB_CONNECTION(QPoint(487, 294), QPoint(578, 303));

// Where the window says that it will close once the running update has
// ended: right of the version box, above the progress bar.
inline constexpr QRect RECT_CLOSING_NOTE(256, 196, 330, 34);

} // namespace quarn::geometry
