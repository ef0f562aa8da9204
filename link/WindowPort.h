#pragma once
// What the worker needs of the window. The Qt window implements it by handing
// each request to its own thread; tests and session-sim use scripted ports.
// Every call comes from the worker thread. Once the window is closing, every
// request returns at once: a file choice as cancelled, REPAIR MODE as
// unchecked, a message box as dismissed.

#include <optional>
#include <string>

namespace quarn {

enum class EMessageIcon { None, Error, Warning };

enum class EUpdatedDevice { Box, Esc };

// Link-state codes posted to the window.
constexpr int LINK_CODE_REFRESH = 0;
constexpr int LINK_CODE_BOX_TOO_OLD = 2;

class CWindowPort {
public:
    virtual ~CWindowPort() = default;

    // Queued to the window; never waits for it.
    virtual void PostLinkState(int code) = 0;
    // The REPAIR MODE check box as it is now; unchecked once the window is gone.
    virtual bool IsRepairChecked() = 0;
    // SELECT, PROGRAM BOX, ESC and REPAIR MODE, in this order.
    virtual void EnableControls() = 0;
    // The file-open dialog. `filter` pairs description and pattern separated
    // by '|'; `defaultExt` has no dot. Empty when the user cancelled.
    virtual std::optional<std::string> ChooseFile(const std::string& filter, const std::string& defaultExt) = 0;
    // A modal box with one OK button under the application's caption; returns
    // when the user has closed it. Texts are UTF-8.
    virtual void ShowMessage(const std::string& text, EMessageIcon icon) = 0;
    // The line shown below the message of an update that failed once the
    // device's flash may have changed: how to get the device back.
    virtual std::string WayBack(EUpdatedDevice device) = 0;
    // The FIRMWARE VERSION field.
    virtual void SetVersionText(const std::string& text) = 0;

    // The progress bar.
    virtual void GetProgressRange(int& lower, int& upper) = 0;
    // Taken only inside the range, then repainted; otherwise nothing changes.
    virtual void SetProgressPos(int pos) = 0;
    // Replaces the text without repainting.
    virtual void SetProgressText(const std::string& text) = 0;
    virtual void InvalidateProgress() = 0;

    // The watch over a loaded device's restart has ended (seen again, the
    // user moved on, or its message dismissed). Queued to the window; only
    // a window that holds back its close for the watch needs it.
    virtual void RestartWatchSettled() { }

    // Serves the worker's pending events once and repaints the window at once;
    // called after each programmed page of the box.
    virtual void ServeEvents() = 0;
};

} // namespace quarn
