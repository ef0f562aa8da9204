#include "FlashRun.h"

#include "DeviceList.h"
#include "FileCheck.h"
#include "FlashExit.h"
#include "LookOnly.h"

#include "update/BoxImageText.h"
#include "update/EscProgress.h"
#include "update/FileInMemory.h"

namespace quarn {

namespace {

std::string Seconds(std::uint32_t ms) { return std::to_string(ms / 1000) + " s"; }

std::string TargetName(std::uint8_t target) { return target == TARGET_BOX ? "The programming box" : "The ESC"; }

std::string LoaderOnlyNotice(std::uint8_t target, const std::string& repairCommand)
{
    return TargetName(target)
        + " answers only in REPAIR MODE: its firmware does not start. Load it again: " + repairCommand;
}
} // namespace

CFlashRun::CFlashRun(CUsbXpress& usb, CClock& clock, CFlashOutput& output, CStopRequest& stop, bool repair)
    : m_usb(usb)
    , m_clock(clock)
    , m_output(output)
    , m_stop(stop)
    , m_bRepair(repair)
    , m_port(output, clock, repair)
    , m_session(usb, clock, m_port)
{
    // Nobody watches lamps here: the update starts as soon as the target is known.
    m_session.SetCyclePace(ECyclePace::BackToBack);
}

void CFlashRun::ReportLinkState()
{
    const std::uint8_t state = m_session.LinkState();
    if (state != m_nShownState) {
        m_bBoxWentAway = m_bBoxWentAway || state == LINK_NONE;
        m_nShownState = state;
        m_output.LinkState(state);
    }
}

void CFlashRun::ReportRefusal()
{
    const SOpenRefusal refusal = m_usb.OpenRefusal();
    if (refusal.busPath == m_shownRefusal.busPath && refusal.reason == m_shownRefusal.reason)
        return;
    m_shownRefusal = refusal;
    if (refusal.reason != EOpenRefusal::None)
        m_output.Notice(RefusalNotice(refusal) + " Waiting until it can be opened.");
}

// The monitor sends a box that does not answer through its bootloader,
// which restarts it: a box whose firmware starts answers once it is back. One
// that is lost again with the finding still standing came back in its
// bootloader, and was sent back once more.
void CFlashRun::ReportBootloaderOnly()
{
    if (!m_session.BoxAnswersOnlyInBootloader()) {
        m_nLossesInBootloader = 0;
        m_bLostInBootloader = false;
        return;
    }
    const bool lost = m_nShownState == LINK_NONE;
    const bool newLoss = lost && !m_bLostInBootloader;
    m_bLostInBootloader = lost;
    // Told once, at the second loss: the first was the restart itself.
    if (!newLoss || ++m_nLossesInBootloader != 2)
        return;
    m_output.Notice(LoaderOnlyNotice(TARGET_BOX, m_port.RepairCommand(EUpdatedDevice::Box, false)));
    m_output.Notice("Waiting until the programming box answers.");
}

CFlashRun::EWait CFlashRun::WaitFor(std::uint8_t target, std::uint32_t start, std::uint32_t waitMs)
{
    // As the window's target buttons do.
    m_session.SelectTarget(target);
    for (;;) {
        if (m_stop.Signal())
            return EWait::Stopped;
        m_session.WorkerCycle();
        ReportLinkState();
        // A wait without end has no end at which to tell why the box is not
        // used: a box that is there but cannot be opened is told at once.
        if (waitMs == WAIT_UNLIMITED) {
            ReportRefusal();
            ReportBootloaderOnly();
        }
        if (m_session.IsIdentifiedFor(target, m_port.IsRepairChecked())) {
            m_output.Identified(target, m_session.VersionText());
            return EWait::Identified;
        }
        if (waitMs != WAIT_UNLIMITED && TicksSince(m_clock, start) >= waitMs)
            return EWait::TimedOut;
    }
}

int CFlashRun::Refuse(ESelectRefusal refusal, std::uint32_t waitMs)
{
    switch (refusal) {
    case ESelectRefusal::NoBox: {
        // A box that cannot be opened is there: say which one, why, and
        // what to do about it.
        const SOpenRefusal unopened = m_usb.OpenRefusal();
        if (unopened.reason != EOpenRefusal::None) {
            m_output.Notice(RefusalNotice(unopened));
            TellSelectRefusal();
            return FLASH_BOX_UNUSABLE;
        }
        // A box that answered only in its bootloader is off the bus while it
        // restarts, each time the monitor sends it back: the wait may well
        // end then. It is given the time of a restart to come back and be
        // asked what it runs.
        if (!m_session.BoxAnswersOnlyInBootloader() || !AwaitBoxBack()) {
            m_output.Notice("No programming box (USB 10C4:EA61) found within " + Seconds(waitMs) + ".");
            if (m_explainNoBox) {
                const std::string explanation = m_explainNoBox();
                if (!explanation.empty())
                    m_output.Notice(explanation);
            }
            TellSelectRefusal();
            return FLASH_NO_BOX;
        }
        [[fallthrough]];
    }
    case ESelectRefusal::NotIdentified:
        m_output.Notice(TargetName(m_session.Target()) + " was not identified within " + Seconds(waitMs) + ".");
        TellSelectRefusal();
        // No ESC is reached through a box whose firmware does not start.
        if (!AdviseRepairMode(m_session.Target(), "") && m_session.Target() != TARGET_BOX)
            AdviseBoxRepairMode();
        return FLASH_NOT_IDENTIFIED;
    case ESelectRefusal::BoxTooOld:
        TellSelectRefusal();
        return FLASH_REFUSED;
    case ESelectRefusal::None:
        break;
    }
    return FLASH_LOADED;
}

// The window's refusal box, its first line: the notices around it tell the
// way forward, with the wait that ran out.
void CFlashRun::TellSelectRefusal()
{
    const SSelectRefusalRow& row = SelectRefusalRow(SelectReason(m_session));
    m_output.Message(row.caption ? row.caption : FLASH_CAPTION, row.text, row.icon);
}

int CFlashRun::Stopped(int signal)
{
    m_output.Notice("Stopped before the update started; nothing was loaded.");
    return FLASH_SIGNAL_BASE + signal;
}

int CFlashRun::Finish(int exitStatus, const std::string& text)
{
    SendBoxBack();
    m_output.Result(exitStatus, text, m_port.UpdateMs());
    return exitStatus;
}

int CFlashRun::Info(std::uint32_t waitMs)
{
    const std::uint32_t start = m_clock.GetTickCount();
    for (const std::uint8_t target : {TARGET_BOX, TARGET_ESC}) {
        const EWait wait = WaitFor(target, start, waitMs);
        if (wait == EWait::Stopped)
            return Finish(Stopped(m_stop.Signal()));
        if (wait == EWait::TimedOut)
            return Finish(Refuse(CheckSelect(m_session), waitMs));
    }
    // The window warns when the ESC is chosen; the versions stand.
    if (CheckSelect(m_session) == ESelectRefusal::BoxTooOld)
        TellSelectRefusal();
    return Finish(FLASH_LOADED);
}

EUpdateKind CFlashRun::KindFor(std::uint8_t target, const std::string& file)
{
    if (target == TARGET_BOX)
        return EUpdateKind::Box;
    return KindOfName(file) == EUpdateKind::Upd ? EUpdateKind::Upd : EUpdateKind::Vx;
}

SFileCheck CFlashRun::CheckFile(std::uint8_t target, const std::string& file)
{
    SFileCheck check;
    const std::optional<EUpdateKind> named = KindOfName(file);
    const bool escName = named && UpdateKindOf(*named).device == EUpdatedDevice::Esc;
    // The ESC's loader asks for .vx or .upd files, the window's dialog shows
    // those. The box's own firmware is named as what it is, whatever its name.
    if (target == TARGET_ESC && !escName && !IsBoxImage(ReadFileInMemory(file).bytes))
        check.text = "The ESC takes .vx or .upd files; " + file + " is neither.";
    else
        check = CheckUpdateFile(file, KindFor(target, file));
    if (!check.accepted) {
        TellRefusal(check, m_output);
        m_output.Notice("Nothing was sent.");
    }
    return check;
}

int CFlashRun::Update(std::uint8_t target, const std::string& file, std::uint32_t waitMs)
{
    const SFileCheck check = CheckFile(target, file);
    if (!check.accepted)
        return Finish(FLASH_REFUSED, check.message);
    // Polls of the box take a millisecond, not a scheduler tick, on Windows.
    const CFineTimer fineTimer;
    // The file is the run's from the start: a refusal names it in its advice.
    m_port.PrepareUpdate(file);
    const EWait wait = WaitFor(target, m_clock.GetTickCount(), waitMs);
    if (wait == EWait::Stopped)
        return Finish(Stopped(m_stop.Signal()));
    const int status = LoadIdentified(target, file, check.bytes, waitMs);
    return Finish(status, status == FLASH_LOADED ? TEXT_LOADED : "");
}

int CFlashRun::LoadIdentified(std::uint8_t target, const std::string& file, const std::vector<std::uint8_t>& bytes,
                              std::uint32_t waitMs)
{
    if (const int refused = Refuse(CheckSelect(m_session), waitMs))
        return refused;
    // The ESC tells which files its loader takes only once it is identified;
    // a file it does not take is refused before any line says it loads.
    const EUpdateKind kind = KindFor(target, file);
    const std::optional<EUpdateKind> taken = m_session.UpdateKind();
    if (target == TARGET_ESC && taken && kind != *taken) {
        m_output.Notice(TargetName(target) + " takes *" + UpdateKindOf(*taken).extension + " files; " + file
                        + " is not one. Nothing was sent.");
        return FLASH_REFUSED;
    }
    if (!m_stop.HoldForUpdate())
        return Stopped(m_stop.Signal());

    m_port.StartUpdateClock();
    m_output.UpdateStarts(target, m_port.File());
    // SELECT as the window presses it (a refusal would be the outcome), then
    // one turn of the worker: its monitor step, then the update, with the
    // bytes that were checked.
    m_session.GiveFile({EFileRead::Read, bytes, 0}, m_onFileChosen);
    m_session.Select();
    m_session.WorkerCycle();
    return Verdict(target, m_session.LastOutcome(), waitMs);
}

int CFlashRun::Verdict(std::uint8_t target, const SUpdateOutcome& outcome, std::uint32_t waitMs)
{
    switch (outcome.result) {
    case EUpdateResult::Loaded:
        return Restarted(target, waitMs);
    case EUpdateResult::Cancelled:
    case EUpdateResult::Refused:
        m_output.Notice("Nothing was sent.");
        return FLASH_REFUSED;
    case EUpdateResult::FailedUnchanged:
        m_output.Notice(TargetName(target) + " was not changed: its firmware was not touched.");
        return Failed(FLASH_FAILED_UNCHANGED);
    case EUpdateResult::FailedMayHaveChanged:
        // The message has told the way back.
        return Failed(FLASH_FAILED);
    }
    return Failed(FLASH_FAILED);
}

int CFlashRun::Failed(int exitStatus)
{
    if (m_explainFailure) {
        const std::string explanation = m_explainFailure();
        if (!explanation.empty())
            m_output.Notice(explanation);
    }
    return exitStatus;
}

// A loaded file is not the end: the device has to start the firmware. It is
// identified again in normal mode, as the window's monitor does after an
// update, and its new version shown.
int CFlashRun::Restarted(std::uint8_t target, std::uint32_t waitMs)
{
    if (m_port.IsRepairChecked()) {
        m_port.SetRepair(false);
        m_session.RepairToggled();
    } else {
        m_session.RequestIdentification();
    }
    // The box that was loaded, or the one the ESC was loaded through: another
    // box plugged in meanwhile says nothing of this one's new firmware.
    CBoxLink& link = m_session.Link();
    link.KeepToBusPath(link.m_strBusPath);
    const EWait wait = WaitFor(target, m_clock.GetTickCount(), waitMs);
    link.KeepToBusPath({});
    if (wait == EWait::Identified)
        return FLASH_LOADED;
    // The ESC is asked through the box: without the box nothing is known of it.
    if (target == TARGET_ESC && !link.IsOpen()) {
        m_output.Notice("The programming box was lost, the ESC could not be checked: whether it starts its new "
                        "firmware is not known.");
        return FLASH_NOT_STARTED;
    }
    // Only a device that answers as its bootloader or loader is known not to
    // start; of any other, the wait ran out.
    if (!AdviseRepairMode(target,
                          TargetName(target) + " did not start its new firmware: it was not identified within "
                              + Seconds(waitMs) + "."))
        m_output.Notice(TargetName(target) + " was not identified again within " + Seconds(waitMs) + ".");
    return FLASH_NOT_STARTED;
}

// A device that is not identified in normal mode may still answer as its
// bootloader or loader: a box in its bootloader, an ESC left in its loader.
// That is worth telling, with the command that loads it again. It is found by
// asking only: a device that simply was not identified in time stays as it
// is, and nothing more is said of it.
bool CFlashRun::AdviseRepairMode(std::uint8_t target, const std::string& finding)
{
    CBoxLink& link = m_session.Link();
    if (m_port.IsRepairChecked() || !link.IsOpen())
        return false;
    if ((target == TARGET_BOX ? LookAtBox(link) : LookAtEsc(link)) != ELook::LoaderOnly)
        return false;
    if (!finding.empty())
        m_output.Notice(finding);
    m_output.Notice(LoaderOnlyNotice(target, m_port.RepairCommand(DeviceOfTarget(target))));
    return true;
}

void CFlashRun::AdviseBoxRepairMode()
{
    CBoxLink& link = m_session.Link();
    if (m_port.IsRepairChecked() || !link.IsOpen() || LookAtBox(link) != ELook::LoaderOnly)
        return;
    // The run's file is the ESC's, not the box's.
    m_output.Notice(LoaderOnlyNotice(TARGET_BOX, m_port.RepairCommand(EUpdatedDevice::Box, false)));
}

bool CFlashRun::AwaitBoxBack()
{
    const std::uint32_t start = m_clock.GetTickCount();
    while (!m_session.Link().IsOpen() && TicksSince(m_clock, start) < BOX_RESTART_MS && !m_stop.Signal()) {
        m_session.WorkerCycle();
        ReportLinkState();
    }
    return m_session.Link().IsOpen();
}

// REPAIR MODE sends a box that runs its application into its bootloader to
// identify it there. A run that ends without programming it sends it back.
void CFlashRun::SendBoxBack()
{
    CBoxLink& link = m_session.Link();
    if (!link.IsOpen() || !link.LeftInBootloader())
        return;
    link.SendDone();
    m_output.Notice("The programming box was sent back from its bootloader to its firmware.");
}

} // namespace quarn
