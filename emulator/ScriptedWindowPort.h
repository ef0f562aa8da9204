#pragma once
// A window without a screen: answers the worker's requests from a script and
// records every one of them in order. It models the progress bar as the
// window's bar behaves (range 0 to 100, positions outside it ignored), so a
// test or session-sim sees what a person would have seen.

#include "link/WindowPort.h"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

enum class EPortEvent { Post, EnableControls, ChooseFile, Message, Version, Progress, ServeEvents };

struct SPortEvent {
    EPortEvent kind;
    int code = 0;      // Post: link-state code; Progress: bar position
    std::string text;  // Message, Version, Progress: the text; ChooseFile: the filter
    std::string extra; // ChooseFile: the default extension
    EMessageIcon icon = EMessageIcon::None;
};

class CScriptedWindowPort final : public CWindowPort {
public:
    void PostLinkState(int code) override;
    bool IsRepairChecked() override { return m_bRepair.load(); }
    void EnableControls() override;
    std::optional<std::string> ChooseFile(const std::string& filter, const std::string& defaultExt) override;
    void ShowMessage(const std::string& text, EMessageIcon icon) override;
    std::string WayBack(EUpdatedDevice) override { return m_strWayBack; }
    void SetVersionText(const std::string& text) override;
    void GetProgressRange(int& lower, int& upper) override;
    void SetProgressPos(int pos) override;
    void SetProgressText(const std::string& text) override;
    void InvalidateProgress() override { }
    void ServeEvents() override;

    // The next file dialogs' answers, in order; a dialog without an answer,
    // or with an empty one, is cancelled.
    void QueueFileAnswer(std::optional<std::string> path);
    // Called with each event as it is recorded (on the worker's thread), and
    // before a file dialog answers.
    void SetObserver(std::function<void(const SPortEvent&)> observer);
    // What the SELECT handler does to the bar before an update starts.
    void ResetProgress();

    std::vector<SPortEvent> Events() const;
    std::vector<SPortEvent> EventsOf(EPortEvent kind) const;
    void ClearEvents();
    int ProgressPos() const;
    std::string ProgressText() const;
    std::string VersionText() const;

    std::atomic<bool> m_bRepair{false};
    // The line below the message of a failure that may have changed the
    // device; none unless a test or tool sets it.
    std::string m_strWayBack;

private:
    void Record(SPortEvent event);

    mutable std::mutex m_mutex;
    std::vector<SPortEvent> m_events;
    std::deque<std::optional<std::string>> m_fileAnswers;
    std::function<void(const SPortEvent&)> m_observer;
    int m_nPos = 0;
    std::string m_strProgressText;
    std::string m_strVersion;
};

} // namespace quarn
