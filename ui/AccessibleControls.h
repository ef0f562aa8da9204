#pragma once
// What a screen reader is told of the owner-drawn controls: the progress bar
// is a progress bar with its position and its text, a lamp is a text that
// names its connection and its state. Without this both would be bare
// placeholders. REPAIR MODE and the target buttons are their whole
// rectangles, and the version field is named before it shows a version.

namespace quarn {

// The object name of the FIRMWARE VERSION field.
inline constexpr char VERSION_FIELD[] = "IDC_STATIC_VERSION";

// Installs the descriptions for the whole application; later calls do nothing.
void InstallAccessibleControls();

} // namespace quarn
