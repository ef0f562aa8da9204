#include "monitor/Session.h"

#include "update/BoxUpdate.h"
#include "update/UpdUpdate.h"
#include "update/VxUpdate.h"

namespace quarn {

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
    MonitorCycle();
    const std::uint32_t end = clock.GetTickCount();

    if (m_bStartUpdate) {
        RunUpdate();
        m_port.EnableControls();
        m_bStartUpdate = 0;
        return; // the next cycle begins at once
    }
    // Unsigned difference: correct across the wrap of the tick counter.
    const std::uint32_t elapsed = end - start;
    if (elapsed < MONITOR_CYCLE_MS) {
        if (!m_bRunning)
            return;
        clock.Sleep(MONITOR_CYCLE_MS - elapsed);
    }
}

void CSession::RunUpdate()
{
    switch (m_nTarget.load()) {
    case TARGET_BOX:
        CBoxUpdate(UpdateContext()).UpdateFromHexFile();
        break;
    case TARGET_ESC:
        // Both record protocols take binary records; every other value vx lines.
        if (m_nEscProtocol == ESC_PROTOCOL_RECORDS_0 || m_nEscProtocol == ESC_PROTOCOL_RECORDS_1)
            CUpdUpdate(UpdateContext()).UpdateFromUpdFile();
        else
            CVxUpdate(UpdateContext()).UpdateFromVxFile();
        break;
    default:
        break;
    }
}

void CSession::DropLink()
{
    m_link.CloseBox();
    m_nLinkState = LINK_NONE;
    PostLinkState(LINK_CODE_REFRESH);
    m_bBoxOpen = 0;
}

void CSession::PostLinkState(int code) { m_port.PostLinkState(code); }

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

void CSession::RepairToggled()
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
