#pragma once
// One run of quarn-flash: the session that the window drives, driven from
// the command line. It steps the session's worker cycle on the calling
// thread until the box and the target are identified or the wait is over,
// makes the SELECT handler's checks, and lets the session run the update with
// the file given; the update procedures are the window's, through the console
// port. Returns the exit status (FlashExit.h).

#include "ConsolePort.h"
#include "FlashOutput.h"
#include "StopRequest.h"

#include "link/Clock.h"
#include "monitor/SelectCheck.h"
#include "monitor/Session.h"

#include <functional>
#include <string>

namespace quarn {

class CFlashRun {
public:
    CFlashRun(CUsbXpress& usb, CClock& clock, CFlashOutput& output, CStopRequest& stop, bool repair);

    // Called when the update takes its file, before its first write.
    void OnFileChosen(std::function<void()> hook) { m_onFileChosen = std::move(hook); }
    // Called when an update has failed: what the device model can tell about
    // the failure, or an empty text. Only a run against the emulated box has
    // a model to ask.
    void ExplainFailure(std::function<std::string()> explain) { m_explainFailure = std::move(explain); }

    // The box's version, then the ESC's; both within `waitMs`.
    int Info(std::uint32_t waitMs);
    // TARGET_BOX or TARGET_ESC from `file`, once identified within `waitMs`;
    // the file is checked before the wait.
    int Update(std::uint8_t target, const std::string& file, std::uint32_t waitMs);

private:
    enum class EWait { Identified, TimedOut, Stopped };

    // Worker cycles until `target` is identified, `waitMs` after `start`.
    EWait WaitFor(std::uint8_t target, std::uint32_t start, std::uint32_t waitMs);
    void ReportLinkState();
    // The SELECT handler's refusal, told with the window's text; 0 for none.
    int Refuse(ESelectRefusal refusal, std::uint32_t waitMs);
    int Stopped(int signal);
    // The closing result, with the update's time when one started.
    int Finish(int exitStatus, const std::string& text = "");
    int Verdict(std::uint8_t target, const SUpdateOutcome& outcome, std::uint32_t waitMs);
    int Restarted(std::uint8_t target, std::uint32_t waitMs);
    int Failed(int exitStatus);
    void AdviseRepairMode(std::uint8_t target);

    CUsbXpress& m_usb;
    CClock& m_clock;
    CFlashOutput& m_output;
    CStopRequest& m_stop;
    CConsolePort m_port;
    CSession m_session;
    std::function<void()> m_onFileChosen;
    std::function<std::string()> m_explainFailure;
    std::uint8_t m_nShownState = LINK_NONE;
};

} // namespace quarn
