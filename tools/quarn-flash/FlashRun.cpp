/*
 * Drives one session with the box from the command line: wait for the target, refuse or go on, run
 * the update, and turn the end into an exit status. WaitFor turns the worker until the target is
 * identified, the time is up or a stop is asked. Update then passes through Refuse and the stop
 * hold before it lets the worker load the file, and Verdict reads the outcome from the port and
 * the USB write counter. Each way out reports a result on the output and returns the same status.
 */
#include "FlashRun.h"

#include "FlashExit.h"

#include "update/EscProgress.h"

namespace quarn {

namespace {
// Rounds down to whole seconds: 1500 ms reads "1 s".
std::string Seconds(std::uint32_t ms) { return std::to_string(ms / 1000) + " s"; }

// A box that another program holds cannot be opened, but it is there: say
// which one, so that the user can find the program.
std::string NoBoxNotice(const std::string& busyPath, std::uint32_t waitMs)
{
    if (!busyPath.empty())
        return "The programming box at USB " + busyPath + " is in use by another program; close it and try again.";
    return "No programming box (USB 10C4:EA61) found within " + Seconds(waitMs) + ".";
}

std::string TargetName(std::uint8_t target) { return target == TARGET_BOX ? "The programming box" : "The ESC"; }
} // namespace

// Members are built in the order of their declaration, not of this list; m_session is handed m_usb
// and m_port, so both have to be declared before it.
CFlashRun::CFlashRun(CUsbXpress& usb, CClock& clock, CFlashOutput& output, CStopRequest& stop, bool repair)
    : m_usb(usb)
    , m_clock(clock)
    , m_output(output)
    , m_stop(stop)
    , m_port(output, repair)
    , m_session(m_usb, clock, m_port)
{
}

void CFlashRun::ReportLinkState()
{
    const std::uint8_t state = m_session.m_nLinkState;
    // The worker turns many times in the same state; only a change is printed.
    if (state != m_nShownState) {
        m_nShownState = state;
        m_output.LinkState(state);
    }
}

// As the window's target buttons do: the worker drops back to "box open" and
// probes the new target afresh.
void CFlashRun::ChooseTarget(std::uint8_t target)
{
    // Keeps an identification already made when the same target is asked for again.
    if (m_session.m_nTarget == target)
        return;
    m_session.m_nTarget = target;
    // Without this request the old target's LINK_IDENTIFIED could pass in WaitFor for the new
    // target's.
    if (m_session.m_nLinkState == LINK_IDENTIFIED)
        m_session.m_nLinkStateRequest = LINK_BOX_OPEN;
    m_session.m_nProbePhase = 0;
}

CFlashRun::EWait CFlashRun::WaitFor(std::uint8_t target, std::uint32_t start, std::uint32_t waitMs)
{
    ChooseTarget(target);
    for (;;) {
        // Asked before each cycle, so a stop ends the wait without another turn of the worker. The
        // time is checked after the cycle, so even a wait of 0 gets one try.
        if (m_stop.Signal())
            return EWait::Stopped;
        m_session.WorkerCycle();
        ReportLinkState();
        if (m_session.m_nLinkState == LINK_IDENTIFIED) {
            m_output.Identified(target, m_session.VersionText());
            return EWait::Identified;
        }
        // Unsigned difference: correct across the wrap of the tick counter.
        if (m_clock.GetTickCount() - start >= waitMs)
            return EWait::TimedOut;
    }
}

// Tells the user why the run cannot go on and returns the exit status for it. With no refusal it
// prints nothing and returns FLASH_LOADED, the 0 that Update reads as "go on".
int CFlashRun::Refuse(ESelectRefusal refusal, std::uint32_t waitMs)
{
    switch (refusal) {
    case ESelectRefusal::NoBox:
        m_output.Notice(NoBoxNotice(m_usb.BoxInUse(), waitMs));
        m_output.Message(FLASH_CAPTION, TEXT_ERROR_HANDLE, EMessageIcon::None);
        m_output.Result(FLASH_NO_BOX, "");
        return FLASH_NO_BOX;
    case ESelectRefusal::NotIdentified:
        m_output.Notice(TargetName(m_session.m_nTarget) + " was not identified within " + Seconds(waitMs) + ".");
        m_output.Message(CAPTION_QUARN, TEXT_DEVICE_CONNECTION_ERROR, EMessageIcon::Error);
        m_output.Result(FLASH_NOT_IDENTIFIED, "");
        return FLASH_NOT_IDENTIFIED;
    case ESelectRefusal::BoxTooOld:
        m_output.Message(CAPTION_WARNING, TEXT_BOX_TOO_OLD, EMessageIcon::Warning);
        m_output.Result(FLASH_REFUSED, "");
        return FLASH_REFUSED;
    case ESelectRefusal::None:
        break;
    }
    return FLASH_LOADED;
}

int CFlashRun::Stopped(int signal)
{
    m_output.Notice("Stopped before the update started; nothing was loaded.");
    m_output.Result(FLASH_SIGNAL_BASE + signal, "");
    return FLASH_SIGNAL_BASE + signal;
}

int CFlashRun::Info(std::uint32_t waitMs)
{
    // One start for both targets, so they share the wait: with 10 s, a box found after 4 s leaves
    // 6 s for the ESC.
    const std::uint32_t start = m_clock.GetTickCount();
    for (const std::uint8_t target : {TARGET_BOX, TARGET_ESC}) {
        const EWait wait = WaitFor(target, start, waitMs);
        if (wait == EWait::Stopped)
            return Stopped(m_stop.Signal());
        if (wait == EWait::TimedOut)
            return Refuse(CheckSelect(m_session), waitMs);
    }
    // The window warns when the ESC is chosen; the versions stand.
    if (CheckSelect(m_session) == ESelectRefusal::BoxTooOld)
        m_output.Message(CAPTION_WARNING, TEXT_BOX_TOO_OLD, EMessageIcon::Warning);
    m_output.Result(FLASH_LOADED, "");
    return FLASH_LOADED;
}

int CFlashRun::Update(std::uint8_t target, const std::string& file, std::uint32_t waitMs)
{
    const EWait wait = WaitFor(target, m_clock.GetTickCount(), waitMs);
    if (wait == EWait::Stopped)
        return Stopped(m_stop.Signal());
    // A timeout has no branch of its own: CheckSelect judges the session as it now stands, which
    // also catches a box that was identified but is too old.
    if (const int refused = Refuse(CheckSelect(m_session), waitMs))
        return refused;
    // The last point at which a stop can end the run. If the hold is not granted, a signal came
    // after the wait, and nothing has been loaded yet.
    if (!m_stop.HoldForUpdate())
        return Stopped(m_stop.Signal());

    m_output.UpdateStarts(target, file);
    std::uint64_t writesBefore = 0;
    // The counter is read when the file is chosen, not here, so that the monitor's own writes
    // before that are not taken for update data. The callback refers to a local variable, so it
    // must not be called after Update returns.
    m_port.PrepareUpdate(file, [&] {
        writesBefore = m_usb.Writes();
        if (m_onFileChosen)
            m_onFileChosen();
    });
    // One turn of the worker: its monitor step, then the update.
    m_session.m_bStartUpdate = 1;
    // The update runs inside this call, so the port's texts and the write counter are final when
    // Verdict reads them.
    m_session.WorkerCycle();
    return Verdict(target, file, writesBefore);
}

// The order of the tests matters: success first, then the ends where the device was left
// untouched, and only what remains counts as a failed update.
int CFlashRun::Verdict(std::uint8_t target, const std::string& file, std::uint64_t writesBefore)
{
    // The window's sign of success: the bar's closing text, and no message box.
    if (m_port.ProgressText() == ESC_LOADED_TEXT && !m_port.MessageShown()) {
        m_output.Result(FLASH_LOADED, ESC_LOADED_TEXT);
        return FLASH_LOADED;
    }
    if (!m_port.RefusedPattern().empty()) {
        m_output.Notice(TargetName(target) + " takes " + m_port.RefusedPattern() + " files; " + file
                        + " is not one. Nothing was sent.");
        m_output.Result(FLASH_REFUSED, "");
        return FLASH_REFUSED;
    }
    // An unchanged counter proves that nothing went out: 120 before and 120 after is a refusal,
    // while 121 means that the device may hold part of the file and gets the repair advice below.
    if (!m_port.FileGiven() || m_usb.Writes() == writesBefore) {
        m_output.Notice("Nothing was sent.");
        m_output.Result(FLASH_REFUSED, "");
        return FLASH_REFUSED;
    }
    const char* option = target == TARGET_BOX ? " --box " : " --esc ";
    m_output.Notice(TargetName(target) + " may be left half written and need REPAIR MODE: quarn-flash --repair" + option
                    + file);
    m_output.Result(FLASH_FAILED, "");
    return FLASH_FAILED;
}

} // namespace quarn
