#include "link/Protocol.h"
#include "monitor/Session.h"

namespace quarn {

void CSession::MonitorCycle()
{
    // A request from the window (other target, REPAIR MODE toggled) lowers the
    // link state without a notification; the window has already greyed its lamps.
    const std::uint8_t request = m_nLinkStateRequest.load();
    if (request != LINK_REQUEST_NONE) {
        m_nLinkState = request;
        m_nLinkStateRequest = LINK_REQUEST_NONE;
        m_nProbePhase = 0;
    }

    if (!m_bBoxOpen) {
        if (m_link.OpenBox()) {
            m_nLinkState = LINK_BOX_OPEN;
            PostLinkState(LINK_CODE_REFRESH);
            m_bBoxOpen = 1;
            m_nProbePhase = 0;
        }
        return;
    }

    switch (m_nTarget.load()) {
    case TARGET_NONE:
        // Keep-alive only: the reply is not examined, a failed write drops the box.
        if (!m_link.WriteByte(CMD_BOX_VERSION)) {
            DropLink();
            return;
        }
        m_link.WaitReply(4, 100);
        break;
    case TARGET_BOX:
        if (m_port.IsRepairChecked())
            BootloaderCheck();
        else
            ProbeBox();
        break;
    case TARGET_ESC:
        if (m_port.IsRepairChecked())
            ProbeEscRepair();
        else
            ProbeEsc();
        break;
    default:
        break;
    }
}

// With REPAIR MODE the box is expected to sit in its bootloader; a box that
// still runs its application is sent there twice before the link is dropped.
void CSession::BootloaderCheck()
{
    if (m_link.IdentifyBootloader()) {
        if (m_nLinkState != LINK_IDENTIFIED || m_bRefreshVersion) {
            {
                std::lock_guard<std::mutex> lock(m_versionMutex);
                m_strVersion = "Unknown Version";
            }
            m_nLinkState = LINK_IDENTIFIED;
            PostLinkState(LINK_CODE_REFRESH);
            m_bRefreshVersion = 0;
        }
        m_nFailCount = 0;
        return;
    }
    ++m_nFailCount;
    if (m_nFailCount < 3) {
        m_link.JumpToBootloader();
    } else {
        m_nFailCount = 0;
        DropLink();
    }
}

} // namespace quarn
