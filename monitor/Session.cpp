#include "monitor/Session.h"

#include "monitor/SelectCheck.h"
#include "update/BoxUpdate.h"
#include "update/UpdUpdate.h"
#include "update/UpdateFailure.h"
#include "update/VxUpdate.h"

namespace quarn {

namespace {
constexpr char TEXT_ESC_NOT_BACK[] = "The file was loaded, but the ESC has not been identified again since.";
constexpr char TEXT_BOX_NOT_BACK[]
    = "The file was loaded, but the programming box has not been identified again since.";
// The bar's closing text once the watch has failed: "Successfully Loaded
// File" would stand beside a grey lamp for a device that does not start.
constexpr char BAR_ESC_NOT_BACK[] = "Loaded, but the ESC was not seen again";
constexpr char BAR_BOX_NOT_BACK[] = "Loaded, but the box was not seen again";
} // namespace

CSession::CSession(CUsbXpress& usb, CClock& clock, CWindowPort& port)
    : m_link(usb, clock)
    , m_port(port)
{
}

CSession::~CSession() { StopWorker(); }

void CSession::StartWorker()
{
    if (!m_pWorker)
        m_pWorker = std::make_unique<std::thread>([this] { WorkerProc(); });
}

void CSession::StopWorker()
{
    if (m_pWorker) {
        m_bRunning = 0;
        m_pWorker->join();
        m_pWorker.reset();
    }
    m_link.CloseBox();
}

int CSession::WorkerProc()
{
    while (m_bRunning)
        WorkerCycle();
    return 0;
}

void CSession::WorkerCycle()
{
    CClock& clock = Clock();
    const std::uint32_t start = clock.GetTickCount();
    m_bHandshakeUnanswered = false;
    MonitorCycle();
    CheckRestart();
    const std::uint32_t elapsed = TicksSince(clock, start);

    if (m_bStartUpdate) {
        ArmRestartWatch(RunUpdate());
        m_port.EnableControls();
        m_bStartUpdate = 0;
        return; // the next cycle begins at once
    }
    if (m_ePace == ECyclePace::BackToBack && m_nLinkState != LINK_NONE && !m_bHandshakeUnanswered)
        return;
    if (elapsed < MONITOR_CYCLE_MS) {
        if (!m_bRunning)
            return;
        clock.Sleep(MONITOR_CYCLE_MS - elapsed);
    }
}

namespace {
// Both record protocols take binary records; every other value vx lines.
bool TakesRecords(std::uint8_t protocol)
{
    return protocol == ESC_PROTOCOL_RECORDS_0 || protocol == ESC_PROTOCOL_RECORDS_1;
}
} // namespace

std::optional<EUpdateKind> CSession::UpdateKind() const
{
    switch (m_nTarget.load()) {
    case TARGET_BOX:
        return EUpdateKind::Box;
    case TARGET_ESC:
        return TakesRecords(m_nEscProtocol) ? EUpdateKind::Upd : EUpdateKind::Vx;
    default:
        return std::nullopt;
    }
}

void CSession::GiveFile(SFileInMemory file, std::function<void()> onTaken)
{
    m_givenFile = std::move(file);
    m_onGivenFileTaken = std::move(onTaken);
}

SUpdateOutcome CSession::RunUpdate()
{
    // A file given for this update is not given for the next.
    const std::optional<SFileInMemory> given = std::move(m_givenFile);
    m_givenFile.reset();
    if (given && m_onGivenFileTaken)
        m_onGivenFileTaken();
    SUpdateOutcome outcome;
    if (const std::optional<EUpdateKind> kind = UpdateKind()) {
        switch (*kind) {
        case EUpdateKind::Box:
            outcome = given ? CBoxUpdate(UpdateContext()).UpdateFromMemory(*given)
                            : CBoxUpdate(UpdateContext()).UpdateFromHexFile();
            break;
        case EUpdateKind::Upd:
            outcome = given ? CUpdUpdate(UpdateContext()).UpdateFromMemory(*given)
                            : CUpdUpdate(UpdateContext()).UpdateFromUpdFile();
            break;
        case EUpdateKind::Vx:
            outcome = given ? CVxUpdate(UpdateContext()).UpdateFromMemory(*given)
                            : CVxUpdate(UpdateContext()).UpdateFromVxFile();
            break;
        }
    }
    std::lock_guard<std::mutex> lock(m_outcomeMutex);
    m_lastOutcome = outcome;
    return outcome;
}

void CSession::ArmRestartWatch(const SUpdateOutcome& outcome)
{
    // In REPAIR MODE the refresh finds the loader, which proves nothing
    // about the firmware; the user unticks it to see the new version.
    const bool watch = m_nRestartLimitMs > 0 && outcome.result == EUpdateResult::Loaded && !m_port.IsRepairChecked();
    m_nRestartTarget = watch ? m_nTarget.load() : TARGET_NONE;
    m_eRestartWatch = watch ? ERestartWatch::Watching : ERestartWatch::Idle;
    m_nRestartStart = Clock().GetTickCount();
    m_link.KeepToBusPath(watch ? m_link.m_strBusPath : std::string());
}

// "Successfully Loaded File" says that the device took every byte, not that
// its new firmware starts. A device that is not identified again soon after
// is as much in need of REPAIR MODE as one whose update failed half way.
void CSession::CheckRestart()
{
    const std::uint8_t target = m_nRestartTarget;
    if (target == TARGET_NONE)
        return;
    const bool movedOn = m_nTarget != target || m_port.IsRepairChecked();
    const bool back = IsIdentifiedFor(target, false) && !m_bRefreshVersion;
    const bool overdue = TicksSince(Clock(), m_nRestartStart) >= m_nRestartLimitMs;
    if (!movedOn && !back && !overdue)
        return;
    m_nRestartTarget = TARGET_NONE;
    m_link.KeepToBusPath({});
    if (movedOn || back) {
        m_eRestartWatch = ERestartWatch::Idle;
        m_port.RestartWatchSettled();
        return;
    }
    m_port.SetProgressText(target == TARGET_BOX ? BAR_BOX_NOT_BACK : BAR_ESC_NOT_BACK);
    m_port.InvalidateProgress();
    const std::string message = std::string(target == TARGET_BOX ? TEXT_BOX_NOT_BACK : TEXT_ESC_NOT_BACK)
        + WayBackLines(m_link, m_port, DeviceOfTarget(target));
    m_port.ShowMessage(message, EMessageIcon::Error);
    m_eRestartWatch = ERestartWatch::NotBack;
    m_port.RestartWatchSettled();
}

SUpdateOutcome CSession::LastOutcome() const
{
    std::lock_guard<std::mutex> lock(m_outcomeMutex);
    return m_lastOutcome;
}

bool CSession::IsIdentifiedFor(std::uint8_t target, bool repair) const
{
    return m_nLinkState == LINK_IDENTIFIED && m_nLinkStateRequest == LINK_REQUEST_NONE && m_nTarget == target
        && m_nIdentifiedTarget == target && m_bIdentifiedRepair == repair;
}

// The update commits here. What SELECT saw may be stale by now: the file
// dialog may have stayed open while another ESC was plugged in. So the
// choice is read anew, the procedure must be the one the identified device
// asked for, and the device is asked again who it is.
bool CSession::ConfirmDevice(EUpdateKind kind)
{
    const std::uint8_t target = TargetOf(kind);
    const bool repair = m_port.IsRepairChecked();
    const bool fits = UpdateKind() == kind;
    if (m_link.IsOpen() && IsIdentifiedFor(target, repair) && fits && !(target == TARGET_ESC && m_bBoxTooOld)
        && IdentifiesAgain(target, repair))
        return true;
    WithdrawIdentification();
    return false;
}

void CSession::WithdrawIdentification()
{
    if (m_nLinkState == LINK_IDENTIFIED) {
        m_nLinkState = LINK_BOX_OPEN;
        PostLinkState(LINK_CODE_REFRESH);
    }
    m_nProbePhase = 0;
}

void CSession::DropLink()
{
    m_link.CloseBox();
    m_nLinkState = LINK_NONE;
    PostLinkState(LINK_CODE_REFRESH);
    m_bBoxOpen = 0;
}

void CSession::PostLinkState(int code) { m_port.PostLinkState(code); }

ESelectReason CSession::Select(const std::function<void()>& accepted)
{
    const ESelectReason reason = SelectReason(*this);
    if (reason != ESelectReason::None) {
        std::lock_guard<std::mutex> lock(m_outcomeMutex);
        m_lastOutcome = {EUpdateResult::Refused, SelectRefusalText(*this, reason)};
        return reason;
    }
    if (accepted)
        accepted();
    // Last: the worker may start the update at once.
    m_bStartUpdate = 1;
    return reason;
}

bool CSession::SelectTarget(std::uint8_t target)
{
    if (m_nTarget == target)
        return false;
    m_nTarget = target;
    // The worker drops back to "box connected" and probes the new target afresh.
    if (m_nLinkState == LINK_IDENTIFIED)
        m_nLinkStateRequest = LINK_BOX_OPEN;
    m_nProbePhase = 0;
    return true;
}

void CSession::RepairToggled() { RequestIdentification(); }

void CSession::RequestIdentification()
{
    if (m_nLinkState == LINK_IDENTIFIED)
        m_nLinkStateRequest = LINK_BOX_OPEN;
}

std::string CSession::VersionText() const
{
    std::lock_guard<std::mutex> lock(m_versionMutex);
    return m_strVersion;
}

} // namespace quarn
