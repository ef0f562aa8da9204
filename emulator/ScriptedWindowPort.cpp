/*
 * Stands in for the window by turning the worker's requests into events, kept in one list and
 * passed on to an observer. One mutex guards that list, the queued file answers, the observer and
 * the progress and version state. SetVersionText and the progress setters change their state under
 * the mutex, release it and only then call Record, which locks it again. The readers return
 * copies, so a caller can look through them while the worker goes on.
 */
#include "emulator/ScriptedWindowPort.h"

namespace quarn {

namespace {
constexpr int BAR_LOWER = 0;
constexpr int BAR_UPPER = 100;

SPortEvent Event(EPortEvent kind, int code = 0, std::string text = {}, std::string extra = {},
                 EMessageIcon icon = EMessageIcon::None)
{
    return {kind, code, std::move(text), std::move(extra), icon};
}
} // namespace

void CScriptedWindowPort::Record(SPortEvent event)
{
    // The observer is copied under the lock and called after its release, so it may call back into
    // this port, for example to queue a file answer, without locking the mutex twice on one
    // thread.
    std::function<void(const SPortEvent&)> observer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
        observer = m_observer;
    }
    if (observer)
        observer(event);
}

void CScriptedWindowPort::PostLinkState(int code) { Record(Event(EPortEvent::Post, code)); }

void CScriptedWindowPort::EnableControls() { Record(Event(EPortEvent::EnableControls)); }

std::optional<std::string> CScriptedWindowPort::ChooseFile(const std::string& filter, const std::string& defaultExt)
{
    // Recorded before the answer is taken, so that an observer can still queue the answer for this
    // very dialog.
    Record(Event(EPortEvent::ChooseFile, 0, filter, defaultExt));
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fileAnswers.empty())
        return std::nullopt;
    std::optional<std::string> answer = m_fileAnswers.front();
    m_fileAnswers.pop_front();
    // An empty path uses up its place in the queue like any other answer.
    if (answer && answer->empty())
        return std::nullopt;
    return answer;
}

void CScriptedWindowPort::ShowMessage(const std::string& text, EMessageIcon icon)
{
    Record(Event(EPortEvent::Message, 0, text, {}, icon));
}

void CScriptedWindowPort::SetVersionText(const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_strVersion = text;
    }
    Record(Event(EPortEvent::Version, 0, text));
}

void CScriptedWindowPort::GetProgressRange(int& lower, int& upper)
{
    lower = BAR_LOWER;
    upper = BAR_UPPER;
}

void CScriptedWindowPort::SetProgressPos(int pos)
{
    if (pos < BAR_LOWER || pos > BAR_UPPER)
        return;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only a change is recorded: after 40, another 40 adds no event, and 101 does not get this
        // far.
        if (m_nPos == pos)
            return;
        m_nPos = pos;
        text = m_strProgressText;
    }
    Record(Event(EPortEvent::Progress, pos, text));
}

void CScriptedWindowPort::SetProgressText(const std::string& text)
{
    int pos = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_strProgressText == text)
            return;
        m_strProgressText = text;
        pos = m_nPos;
    }
    Record(Event(EPortEvent::Progress, pos, text));
}

void CScriptedWindowPort::ServeEvents() { Record(Event(EPortEvent::ServeEvents)); }

void CScriptedWindowPort::QueueFileAnswer(std::optional<std::string> path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fileAnswers.push_back(std::move(path));
}

void CScriptedWindowPort::SetObserver(std::function<void(const SPortEvent&)> observer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observer = std::move(observer);
}

// Records no event. Afterwards position 0 counts as unchanged, so the next progress event needs a
// position above 0 or a text that is not empty.
void CScriptedWindowPort::ResetProgress()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nPos = 0;
    m_strProgressText.clear();
}

std::vector<SPortEvent> CScriptedWindowPort::Events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<SPortEvent> CScriptedWindowPort::EventsOf(EPortEvent kind) const
{
    std::vector<SPortEvent> found;
    for (const SPortEvent& event : Events())
        if (event.kind == kind)
            found.push_back(event);
    return found;
}

void CScriptedWindowPort::ClearEvents()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
}

int CScriptedWindowPort::ProgressPos() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nPos;
}

std::string CScriptedWindowPort::ProgressText() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strProgressText;
}

std::string CScriptedWindowPort::VersionText() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strVersion;
}

} // namespace quarn
