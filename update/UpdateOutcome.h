#pragma once
// What an update came to, carried as a value from the procedure to the
// window, quarn-flash and session-sim, so that nobody has to read it back
// from the progress bar or count the bytes that went out.

#include <string>

namespace quarn {

// The progress bar's closing text of an update that loaded its file.
inline constexpr char TEXT_LOADED[] = "Successfully Loaded File";

enum class EUpdateResult {
    Cancelled,            // the file dialog was cancelled: nothing happened
    Refused,              // refused before anything was sent to the box
    FailedUnchanged,      // failed before the device's flash could change
    FailedMayHaveChanged, // failed once the device's flash may have changed
    Loaded,               // every frame, record or page acknowledged
};

struct SUpdateOutcome {
    EUpdateResult result = EUpdateResult::Cancelled;
    // The text shown for it: the message box's text, or TEXT_LOADED.
    std::string text;
};

} // namespace quarn
