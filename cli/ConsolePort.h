#pragma once
// The window port of quarn-flash. No file dialog is ever asked for: every
// update is given the bytes that quarn-flash checked (CSession::GiveFile).
// Message boxes and the progress bar go to the output; REPAIR MODE is
// --repair. The worker's calls come from the thread that runs the session's
// cycles.

#include "FlashOutput.h"

#include "link/Clock.h"

#include <optional>
#include <string>

namespace quarn {

class CConsolePort final : public CWindowPort {
public:
    CConsolePort(CFlashOutput& output, CClock& clock, bool repair)
        : m_output(output)
        , m_clock(clock)
        , m_bRepair(repair)
    {
    }

    // Before a run that updates: the bar cleared, the file named to the user.
    void PrepareUpdate(const std::string& file);
    // The update starts now: progress carries the time since.
    void StartUpdateClock() { m_startTick = m_clock.GetTickCount(); }
    // Milliseconds since the update started; nothing before it has.
    std::optional<std::uint32_t> UpdateMs() const;

    void PostLinkState(int) override { }
    bool IsRepairChecked() override { return m_bRepair; }
    // REPAIR MODE ticked or not, as the person at the window would.
    void SetRepair(bool repair) { m_bRepair = repair; }
    void EnableControls() override { }
    std::optional<std::string> ChooseFile(const std::string& filter, const std::string& defaultExt) override;
    void ShowMessage(const std::string& text, EMessageIcon icon) override;
    std::string WayBack(EUpdatedDevice device) override;
    const std::string& File() const { return m_strFile; }
    // The command that loads the file of this run again in REPAIR MODE; with
    // FILE in its place when the run's file is another device's.
    std::string RepairCommand(EUpdatedDevice device, bool bRunsFile = true) const;
    void SetVersionText(const std::string&) override { }
    void GetProgressRange(int& lower, int& upper) override;
    void SetProgressPos(int pos) override;
    void SetProgressText(const std::string& text) override;
    void InvalidateProgress() override { }
    void ServeEvents() override { }

    // After the update: what it left on the bar and in message boxes.
    std::string ProgressText() const { return m_strProgressText; }

private:
    CFlashOutput& m_output;
    CClock& m_clock;
    bool m_bRepair;
    std::optional<std::uint32_t> m_startTick;
    std::string m_strFile;
    int m_nPos = 0;
    std::string m_strProgressText;
    // The bar as the output was last told it.
    int m_nToldPos = 0;
    std::string m_strToldText;
};

} // namespace quarn
