#include "link/Protocol.h"
#include "monitor/Session.h"

namespace quarn {

namespace {
// A bootloader does not tell the version of the firmware it would start.
constexpr char BOOTLOADER_VERSION_TEXT[] = "Unknown Version";
// See doc/protocol.md, "Monitor commands".
constexpr std::uint32_t KEEP_ALIVE_REPLY_BYTES = 4;
constexpr std::uint32_t KEEP_ALIVE_TRIES = 100;
// Identifications of the bootloader that may fail in a row; the last of them
// drops the link, the others send the box into its bootloader again.
constexpr std::uint32_t BOOTLOADER_CHECK_FAILS = 3;
} // namespace

bool CSession::ChoiceIs(std::uint8_t target, bool repair)
{
    return m_nTarget == target && m_port.IsRepairChecked() == repair;
}

// A request from the window (other target, REPAIR MODE toggled) lowers the
// link state. So does a choice that changed after its handler had looked at
// the link state, just before the worker set it to 2. Either way the window
// is told, so that it never keeps the version text of the device it left.
void CSession::TakeOverRequest()
{
    const std::uint8_t request = m_nLinkStateRequest.exchange(LINK_REQUEST_NONE);
    const std::uint8_t before = m_nLinkState;
    if (request != LINK_REQUEST_NONE) {
        m_nLinkState = request;
        m_nProbePhase = 0;
    }
    if (m_nLinkState == LINK_IDENTIFIED && !ChoiceIs(m_nIdentifiedTarget, m_bIdentifiedRepair)) {
        m_nLinkState = LINK_BOX_OPEN;
        m_nProbePhase = 0;
    }
    if (before == LINK_IDENTIFIED && m_nLinkState != LINK_IDENTIFIED)
        PostLinkState(LINK_CODE_REFRESH);
}

void CSession::MonitorCycle()
{
    TakeOverRequest();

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
        m_link.WaitReply(KEEP_ALIVE_REPLY_BYTES, KEEP_ALIVE_TRIES);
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
        PublishVersion(BOOTLOADER_VERSION_TEXT, TARGET_BOX, true);
        m_nFailCount = 0;
        return;
    }
    ++m_nFailCount;
    if (m_nFailCount < BOOTLOADER_CHECK_FAILS) {
        m_link.JumpToBootloader();
    } else {
        m_nFailCount = 0;
        DropLink();
    }
}

} // namespace quarn
