#pragma once
// What a screen reader is told of the owner-drawn controls: the progress bar
// is a progress bar with its position and its text, a lamp is a text that
// names its connection and its state. Without this both would be bare
// placeholders.

namespace quarn {

// Installs the descriptions for the whole application; later calls do nothing.
void InstallAccessibleControls();

} // namespace quarn
