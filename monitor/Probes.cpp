#include "link/Protocol.h"
#include "monitor/ProbeQuestions.h"
#include "monitor/Session.h"

#include <cstdio>

namespace quarn {

namespace {
// The probes' commands and waits are their questions' (ProbeQuestions.cpp).
constexpr std::uint32_t FAILS_BEFORE_RECOVERY = 3;

// The ESC probes' question: in REPAIR MODE its loader is asked.
EProbeAnswer AskEscOrLoader(CBoxLink& link, bool repair) { return repair ? AskEscLoader(link) : AskEscPresence(link); }
} // namespace

std::string FormatVersion(const std::uint8_t bytes[4])
{
    char text[16];
    std::snprintf(text, sizeof text, "%X%02X%02X%02d", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

void CSession::PublishVersion(const std::string& text, std::uint8_t target, bool repair)
{
    if (m_nLinkState == LINK_IDENTIFIED && !m_bRefreshVersion)
        return;
    // A click during the probe makes its result another device's: it is not
    // shown, and the next step probes what is chosen now.
    if (!ChoiceIs(target, repair))
        return;
    {
        std::lock_guard<std::mutex> lock(m_versionMutex);
        m_strVersion = text;
    }
    m_nIdentifiedTarget = target;
    m_bIdentifiedRepair = repair;
    m_nLinkState = LINK_IDENTIFIED;
    PostLinkState(LINK_CODE_REFRESH);
    m_bRefreshVersion = 0;
}

std::string CSession::BoxVersionText() const
{
    const std::uint8_t version[4] = {REPLY_BOX_VERSION, m_link.m_rxBuf[1], m_link.m_rxBuf[2], m_link.m_rxBuf[3]};
    return FormatVersion(version);
}

bool CSession::BoxCheck()
{
    if (AskBoxVersion(m_link) != EProbeAnswer::Answered)
        return false;
    m_bBootloaderOnly = 0;
    return true;
}

void CSession::ApplyMinimumVersion()
{
    if (m_link.m_rxBuf[3] < MIN_BOX_VERSION) {
        m_bBoxTooOld = 1;
        PostLinkState(LINK_CODE_BOX_TOO_OLD);
    } else {
        m_bBoxTooOld = 0;
    }
}

// A box that stopped answering is sent through its bootloader, which restarts
// its application on CMD_DONE.
void CSession::RecoverBox()
{
    if (!m_link.JumpToBootloader()) {
        // A box that could not even be sent the command is away, restarting
        // perhaps: that says nothing new of its firmware.
        if (m_link.JumpTaken())
            m_bBootloaderOnly = 0;
        m_link.PassOver();
        DropLink();
        return;
    }
    // Its bootloader answered where its application had not. A box without
    // a valid application comes back from CMD_DONE in its bootloader again.
    m_bBootloaderOnly = 1;
    if (m_link.IsOpen())
        m_link.SendDone();
}

std::string CSession::RestartBox()
{
    // The box restarts in the same socket, as after a jump.
    const std::string busPath = m_link.m_strBusPath;
    m_link.SendDone();
    m_link.KeepToBusPath(busPath);
    std::string version;
    // A box restarting on CMD_DONE is given as long as one coming back from
    // its jump.
    for (std::uint32_t attempt = 0; attempt < CBoxLink::RESTART_ATTEMPTS && version.empty(); ++attempt) {
        m_link.CloseBox();
        Clock().Sleep(CBoxLink::RESTART_PAUSE_MS);
        if (m_link.OpenBox() && BoxCheck())
            version = BoxVersionText();
    }
    m_link.KeepToBusPath({});
    return version;
}

void CSession::ProbeBox()
{
    const EProbeAnswer answer = AskBoxVersion(m_link);
    if (answer == EProbeAnswer::Unsent) {
        DropLink();
        return;
    }
    if (answer == EProbeAnswer::Answered) {
        m_bBootloaderOnly = 0;
        PublishVersion(BoxVersionText(), TARGET_BOX, false);
        m_nFailCount = 0;
        return;
    }
    if (++m_nFailCount >= FAILS_BEFORE_RECOVERY) {
        m_nFailCount = 0;
        RecoverBox();
    }
}

void CSession::ProbeEsc()
{
    if (m_nProbePhase == 0) {
        if (!BoxCheck()) {
            RecoverBox();
            return;
        }
        ApplyMinimumVersion();
        m_nProbePhase = 1;
        return;
    }
    ProbeEscPhase(false);
}

void CSession::ProbeEscRepair()
{
    if (m_nProbePhase == 0) {
        if (!BoxCheck()) {
            RecoverBox();
            return;
        }
        ApplyMinimumVersion();
        if (m_link.HandshakeEsc())
            m_nProbePhase = 1;
        else
            m_bHandshakeUnanswered = true;
        return;
    }
    ProbeEscPhase(true);
}

// Phase 1 of both ESC probes: is the ESC (or, in repair mode, its loader)
// still there, and is its version to be (re)published?
void CSession::ProbeEscPhase(bool repair)
{
    const EProbeAnswer answer = AskEscOrLoader(m_link, repair);
    if (answer == EProbeAnswer::Unsent) {
        DropLink();
        return;
    }
    if (answer == EProbeAnswer::Answered) {
        if (m_nLinkState == LINK_IDENTIFIED && !m_bRefreshVersion)
            return;
        if (QueryEscProtocol()) {
            PublishVersion(FormatVersion(m_link.m_rxBuf), TARGET_ESC, repair);
        } else if (m_nLinkState == LINK_IDENTIFIED) {
            // The failed query has reset the protocol: the ESC still shown
            // would be updated with the vx procedure whatever it speaks.
            m_nLinkState = LINK_BOX_OPEN;
            PostLinkState(LINK_CODE_REFRESH);
        }
        return;
    }
    if (m_nLinkState != LINK_BOX_OPEN) {
        m_nLinkState = LINK_BOX_OPEN;
        PostLinkState(LINK_CODE_REFRESH);
    }
}

bool CSession::QueryEscProtocol()
{
    ClearLateBytes(m_link);
    return AskEscInfo();
}

bool CSession::AskEscInfo()
{
    m_nEscProtocol = ESC_PROTOCOL_VX;
    std::uint32_t got = 0;
    if (!QueryEscInfo(m_link, got))
        return false;

    const std::uint8_t* info = m_link.m_rxBuf;
    if (got >= 7 && info[4] == ESC_PROTOCOL_UPD1[0]) {
        if (info[5] == ESC_PROTOCOL_UPD1[1] && info[6] == ESC_PROTOCOL_UPD1[2])
            m_nEscProtocol = ESC_PROTOCOL_RECORDS_1;
        else if (info[5] == ESC_PROTOCOL_UPD0[1] && info[6] == ESC_PROTOCOL_UPD0[2])
            m_nEscProtocol = ESC_PROTOCOL_RECORDS_0;
    }
    return true;
}

bool CSession::IdentifiesAgain(std::uint8_t target, bool repair)
{
    if (target == TARGET_BOX) {
        if (repair)
            return m_link.IdentifyBootloader();
        if (!BoxCheck())
            return false;
        return BoxVersionText() == VersionText();
    }
    // Without the wait for late bytes of an earlier reply: the probe's reply
    // was just read, what is queued behind it is cleared, and a byte still
    // coming would only make the info reply differ. A full reply is compared
    // as soon as it is there.
    const std::uint8_t protocol = m_nEscProtocol;
    if (AskEscOrLoader(m_link, repair) != EProbeAnswer::Answered)
        return false;
    std::uint32_t cleared = 0;
    m_link.PollReply(1, cleared);
    if (!AskEscInfo())
        return false;
    return FormatVersion(m_link.m_rxBuf) == VersionText() && m_nEscProtocol == protocol;
}

} // namespace quarn
