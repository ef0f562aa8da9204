#pragma once
// The exit status of quarn-flash: what a script that ran it needs to know.

namespace quarn {

enum EFlashExit : int {
    FLASH_LOADED = 0,           // "Successfully Loaded File", or --info identified both devices
    FLASH_USAGE = 2,            // the command line was not understood
    FLASH_NO_BOX = 3,           // no programming box found within the wait
    FLASH_NOT_IDENTIFIED = 4,   // the box was found, the target was not identified within the wait
    FLASH_REFUSED = 5,          // refused before anything was sent: the file, a box too old
    FLASH_FAILED = 6,           // failed once the device's flash may have changed: it may need REPAIR MODE
    FLASH_FAILED_UNCHANGED = 7, // failed before the device's flash was touched: it runs what it ran before
    FLASH_NOT_STARTED = 8,      // loaded, but the device was not identified again afterwards
    FLASH_REPLAY_DIFFERS = 9,   // --replay: the program's writes were not the trace's
    FLASH_BOX_UNUSABLE = 10,    // a box is there but cannot be opened: in use, no permission, no driver
    // The run went to its end, but its output or its --trace could not all
    // be written (a full disk, a closed descriptor); a run that failed keeps
    // its own status.
    FLASH_OUTPUT_LOST = 11,
};

// Stopped before the update started: 128 + the signal's number, as a shell
// reports a program ended by that signal.
constexpr int FLASH_SIGNAL_BASE = 128;

} // namespace quarn
