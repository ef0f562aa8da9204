/*
 * Carries the worker's requests over to the window's thread as jobs queued on m_context. Post
 * queues a job and returns; RunAndWait also blocks the caller, so that the worker can use an
 * answer or hold back until the user has read a message. Both test m_bClosing under m_mutex before
 * queuing, and BeginClose sets that flag under the same mutex and wakes whoever waits. The
 * progress calls skip the queue, since the bar has a lock of its own.
 */
#include "ui/QtWindowPort.h"

#include "ui/ApplicationCaption.h"
#include "ui/FileFilter.h"
#include "ui/ProcessCtrlEx.h"
#include "ui/QuarnForVxUpdateOnlyDlg.h"

#include <QMessageBox>
#include <QThread>

#include <memory>

namespace quarn {

// None, like a value outside the enumeration, leaves the switch and gives a box without an icon.
QMessageBox::Icon BoxIcon(EMessageIcon icon)
{
    switch (icon) {
    case EMessageIcon::Error:
        return QMessageBox::Critical;
    case EMessageIcon::Warning:
        return QMessageBox::Warning;
    case EMessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

CQtWindowPort::CQtWindowPort(CQuarnForVxUpdateOnlyDlg& window)
    : m_window(window)
{
}

void CQtWindowPort::BeginClose()
{
    {
        // Set under the mutex the waiters test it with: a waiter either sees the flag or is
        // already asleep when notify_all comes, so the wake-up cannot be missed.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bClosing = true;
    }
    m_cvDone.notify_all();
}

bool CQtWindowPort::IsClosing() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bClosing;
}

void CQtWindowPort::Post(std::function<void()> job)
{
    // Held while queuing too, so BeginClose cannot fall between the test and the queuing.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bClosing)
        return;
    QMetaObject::invokeMethod(
        &m_context,
        [this, job = std::move(job)] {
            // Tested again when the job's turn comes, as closing may have begun while it sat in
            // the queue.
            if (!IsClosing())
                job();
        },
        Qt::QueuedConnection);
}

bool CQtWindowPort::RunAndWait(std::function<void()> job)
{
    if (QThread::currentThread() == m_context.thread()) {
        // Asked on the window's own thread: waiting for the queue would wait
        // for ourselves.
        if (IsClosing())
            return false;
        job();
        return true;
    }
    // Shared with the queued lambda: when closing ends the wait early, this function returns while
    // the lambda may still be queued, and a local flag would be gone by then.
    const auto done = std::make_shared<bool>(false);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_bClosing)
        return false;
    QMetaObject::invokeMethod(
        &m_context,
        [this, done, job = std::move(job)] {
            if (!IsClosing())
                job();
            {
                std::lock_guard<std::mutex> doneLock(m_mutex);
                *done = true;
            }
            m_cvDone.notify_all();
        },
        Qt::QueuedConnection);
    // The wait gives up the mutex while it sleeps, which lets the lambda lock it to set the flag.
    m_cvDone.wait(lock, [&] { return *done || m_bClosing; });
    return *done;
}

void CQtWindowPort::PostLinkState(int code)
{
    Post([this, code] { m_window.OnLinkState(code, 0); });
}

std::string CQtWindowPort::WayBack(EUpdatedDevice device)
{
    return device == EUpdatedDevice::Esc
        ? "The ESC may not start now. To load it again, tick REPAIR MODE, choose ESC, press SELECT and pick the same "
          "file."
        : "The programming box may not start now. To load it again, tick REPAIR MODE, choose PROGRAM BOX, press SELECT "
          "and pick the same file.";
}

bool CQtWindowPort::IsRepairChecked() { return !IsClosing() && m_bRepair.load(); }

void CQtWindowPort::EnableControls()
{
    Post([this] { m_window.EnableAfterUpdate(); });
}

std::optional<std::string> CQtWindowPort::ChooseFile(const std::string& filter, const std::string& defaultExt)
{
    // Shared for the same reason: if closing frees the worker while the file dialog is open, the
    // job still has somewhere to write.
    const auto answer = std::make_shared<std::optional<std::string>>();
    const QString extension = QString::fromStdString(defaultExt);
    // Converted on the window's thread: the conversion's regular expression
    // keeps a stack per thread, which with mingw-w64's runtime brings the
    // worker down when it ends.
    const bool answered = RunAndWait([this, answer, filter, extension] {
        const std::optional<QString> path = m_window.AskOpenFile(ConvertFileFilter(filter), extension);
        // An empty path leaves the answer unset, so the worker sees it as a cancelled dialog.
        if (path && !path->isEmpty())
            *answer = path->toStdString();
    });
    if (!answered)
        return std::nullopt;
    return *answer;
}

void CQtWindowPort::ShowMessage(const std::string& text, EMessageIcon icon)
{
    const QString message = QString::fromStdString(text);
    RunAndWait([this, message, icon] { m_window.ShowBox(message, ApplicationCaption(), BoxIcon(icon)); });
}

void CQtWindowPort::SetVersionText(const std::string& text)
{
    const QString version = QString::fromStdString(text);
    RunAndWait([this, version] { m_window.SetVersionText(version); });
}

void CQtWindowPort::GetProgressRange(int& lower, int& upper) { m_window.Progress().GetRange(lower, upper); }

// Runs on the caller's thread; the bar queues its own repaint.
void CQtWindowPort::SetProgressPos(int pos) { m_window.Progress().SetPos(pos); }

void CQtWindowPort::SetProgressText(const std::string& text)
{
    m_window.Progress().SetText(QString::fromStdString(text));
}

void CQtWindowPort::InvalidateProgress() { m_window.Progress().Invalidate(); }

void CQtWindowPort::RestartWatchSettled()
{
    Post([this] { m_window.OnRestartWatchSettled(); });
}

void CQtWindowPort::ServeEvents()
{
    // The worker has no event queue of its own to serve; what the user should
    // see is the window repainted now.
    Post([this] { m_window.update(); });
}

} // namespace quarn
