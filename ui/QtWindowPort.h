#pragma once
// The window's side of the worker's requests. Link-state codes are posted to
// the window's thread and never waited for. File dialogs, message boxes and
// the version text are handed to the window's thread in the order made, and
// the worker waits for each to be done - until the window starts closing:
// from then on every pending and later request returns at once (cancelled,
// unchecked, dismissed), so the window's tear-down can wait for the worker
// without ever waiting for itself. The progress bar is thread-safe and is set
// directly.

#include "link/WindowPort.h"

#include <QMessageBox>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace quarn {

class CQuarnForVxUpdateOnlyDlg;

// The window's icon for a message box of the worker or of SELECT.
QMessageBox::Icon BoxIcon(EMessageIcon icon);

class CQtWindowPort final : public CWindowPort {
public:
    // Made on the window's thread; requests are carried out on that thread.
    explicit CQtWindowPort(CQuarnForVxUpdateOnlyDlg& window);

    void PostLinkState(int code) override;
    bool IsRepairChecked() override;
    void EnableControls() override;
    std::optional<std::string> ChooseFile(const std::string& filter, const std::string& defaultExt) override;
    void ShowMessage(const std::string& text, EMessageIcon icon) override;
    std::string WayBack(EUpdatedDevice device) override;
    void SetVersionText(const std::string& text) override;
    void GetProgressRange(int& lower, int& upper) override;
    void SetProgressPos(int pos) override;
    void SetProgressText(const std::string& text) override;
    void InvalidateProgress() override;
    void RestartWatchSettled() override;
    void ServeEvents() override;

    // Window's thread: the window is closing; releases every waiting request.
    void BeginClose();
    bool IsClosing() const;
    // Window's thread: the REPAIR MODE check box changed.
    void SetRepairChecked(bool checked) { m_bRepair = checked; }

private:
    // Queues `job` to the window's thread unless the window is closing.
    void Post(std::function<void()> job);
    // Queues `job` and waits until it is done; false when the window closed
    // first, in which case the job does not run or its answer is dropped.
    bool RunAndWait(std::function<void()> job);

    CQuarnForVxUpdateOnlyDlg& m_window;
    // Receiver of the queued jobs, living on the window's thread; jobs still
    // queued when it goes are dropped with it.
    QObject m_context;
    mutable std::mutex m_mutex;
    std::condition_variable m_cvDone;
    bool m_bClosing = false;
    std::atomic<bool> m_bRepair{false};
};

} // namespace quarn
