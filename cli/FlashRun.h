#pragma once
// One run of quarn-flash: the session that the window drives, driven from
// the command line. It steps the session's worker cycle on the calling
// thread until the box and the target are identified or the wait is over,
// makes the SELECT handler's checks, and lets the session run the update with
// the bytes that were checked; the update procedures are the window's,
// through the console port. Returns the exit status (FlashExit.h).

#include "ConsolePort.h"
#include "FileCheck.h"
#include "FlashOutput.h"
#include "StopRequest.h"

#include "link/Clock.h"
#include "monitor/SelectCheck.h"
#include "monitor/Session.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quarn {

class CFlashRun {
public:
    CFlashRun(CUsbXpress& usb, CClock& clock, CFlashOutput& output, CStopRequest& stop, bool repair);

    // Called when the update takes the file given to it, before its first write.
    void OnFileChosen(std::function<void()> hook) { m_onFileChosen = std::move(hook); }
    // Called when an update has failed: what the device model can tell about
    // the failure, or an empty text. Only a run against the emulated box has
    // a model to ask.
    void ExplainFailure(std::function<std::string()> explain) { m_explainFailure = std::move(explain); }
    // Called when no box was found: what else was found, or an empty text.
    void ExplainNoBox(std::function<std::string()> explain) { m_explainNoBox = std::move(explain); }
    // Called in a bench once an ESC's result line is out: the operator (of
    // the emulated box) takes it off then.
    void OnEscDone(std::function<void()> hook) { m_onEscDone = std::move(hook); }

    // The box's version, then the ESC's; both within `waitMs`.
    int Info(std::uint32_t waitMs);
    // TARGET_BOX or TARGET_ESC from `file`, once identified within `waitMs`;
    // the file is checked before the wait.
    int Update(std::uint8_t target, const std::string& file, std::uint32_t waitMs);
    // A bench (FlashBench.cpp): `file` into one ESC after another until a
    // stop is asked between them. The file is read and checked once; every
    // ESC gets those bytes. An ESC is loaded once it is identified after the
    // one before was gone, or as soon as it answers with another version
    // than that one showed after its load; each waits without a limit.
    // `restartWaitMs` is the wait for a loaded ESC to start its new firmware.
    int Repeat(const std::string& file, std::uint32_t restartWaitMs);

private:
    enum class EWait { Identified, Gone, TimedOut, Stopped };
    // No end to the wait but a stop.
    static constexpr std::uint32_t WAIT_UNLIMITED = UINT32_MAX;
    // A fresh identification of a box or an ESC, in REPAIR MODE or not,
    // takes a few monitor cycles; never more than this many.
    static constexpr std::uint32_t IDENTIFY_CYCLES = 8;
    // As long as a box coming back from its bootloader jump is given.
    static constexpr std::uint32_t BOX_RESTART_MS = CBoxLink::RESTART_ATTEMPTS * CBoxLink::RESTART_PAUSE_MS;

    // What `file` is checked and given as: HEX for the box; for the ESC, whose
    // loader asks for vx or upd files, what its name says.
    static EUpdateKind KindFor(std::uint8_t target, const std::string& file);
    // The file for `target` checked; when refused, the refusal told.
    SFileCheck CheckFile(std::uint8_t target, const std::string& file);
    // Worker cycles until `target` is identified, `waitMs` after `start`.
    EWait WaitFor(std::uint8_t target, std::uint32_t start, std::uint32_t waitMs);
    // Worker cycles until `target`, the bench's ESC `number`, has not been
    // identified for IDENTIFY_CYCLES in a row (Gone: the device is gone, not
    // just being identified afresh after a change of REPAIR MODE), or until
    // an ESC answers with another version than `lastVersion` (Identified:
    // another ESC). An empty `lastVersion` takes the first one told.
    EWait WaitGone(std::uint8_t target, std::uint32_t number, std::string& lastVersion);
    // The ESC identified now is the bench's ESC `number` come back with its
    // box: the box went away since that ESC's load, and the ESC shows the
    // version `lastVersion` that the load left. Told when it is.
    bool IsTheLastEsc(std::uint32_t number, const std::string& lastVersion);
    void ReportLinkState();
    // Tells a box that is there but cannot be opened, once for each reason.
    void ReportRefusal();
    // Tells a box that answers only in its bootloader, once it came back
    // from a restart still in it.
    void ReportBootloaderOnly();
    // From the SELECT handler's checks of an identified `target` to the
    // update's verdict: the exit status, not yet told as the result.
    int LoadIdentified(std::uint8_t target, const std::string& file, const std::vector<std::uint8_t>& bytes,
                       std::uint32_t waitMs);
    // The SELECT handler's refusal, told with the window's text; 0 for none.
    int Refuse(ESelectRefusal refusal, std::uint32_t waitMs);
    void TellSelectRefusal();
    int Stopped(int signal);
    // The closing result, with the update's time when one started.
    int Finish(int exitStatus, const std::string& text = "");
    int Verdict(std::uint8_t target, const SUpdateOutcome& outcome, std::uint32_t waitMs);
    int Restarted(std::uint8_t target, std::uint32_t waitMs);
    int Failed(int exitStatus);
    // Asks `target` who it is, without moving it; when only its bootloader or
    // loader answers, tells `finding` (when not empty) and the REPAIR MODE
    // load, and returns true.
    bool AdviseRepairMode(std::uint8_t target, const std::string& finding);
    // For a run for the ESC: asks the box who it is, without moving it; when
    // only its bootloader answers, tells the box's REPAIR MODE load.
    void AdviseBoxRepairMode();
    // Runs the monitor until the box is open again, for at most the time a
    // box takes to restart; true when it is open.
    bool AwaitBoxBack();
    void SendBoxBack();
    // REPAIR MODE as the command line asked, after a restart looked without
    // it; true when it had to be ticked again.
    bool RestoreRepair();

    CUsbXpress& m_usb;
    CClock& m_clock;
    CFlashOutput& m_output;
    CStopRequest& m_stop;
    const bool m_bRepair;
    CConsolePort m_port;
    CSession m_session;
    std::function<void()> m_onFileChosen;
    std::function<std::string()> m_explainFailure;
    std::function<std::string()> m_explainNoBox;
    std::function<void()> m_onEscDone;
    std::uint8_t m_nShownState = LINK_NONE;
    SOpenRefusal m_shownRefusal; // told during a wait without end
    // A box found answering only in its bootloader, during a wait without
    // end: the times it was lost since (told at the second), and whether it
    // is lost now.
    std::uint32_t m_nLossesInBootloader = 0;
    bool m_bLostInBootloader = false;
    bool m_bBoxWentAway = false; // the box was lost since the bench's last load
};

} // namespace quarn
