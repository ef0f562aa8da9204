#include "LookOnly.h"

#include "link/Protocol.h"

namespace quarn {

namespace {
// As the monitor's probes wait: one blocking wait for the whole budget.
constexpr std::uint32_t PROBE_TRIES = 100;
constexpr std::uint32_t BOX_VERSION_BYTES = 4;
constexpr std::uint32_t LATE_BYTES_TRIES = 50;
// The info reply holds at least the ESC's version; its loader tells it too.
constexpr std::uint32_t ESC_INFO_BYTES = 4;
constexpr std::uint32_t ESC_INFO_TRIES = 200;

bool BoxRuns(CBoxLink& link)
{
    return link.WriteByte(CMD_BOX_VERSION) && link.WaitProbeReply(BOX_VERSION_BYTES, PROBE_TRIES)
        && link.m_rxBuf[0] == REPLY_BOX_VERSION;
}
} // namespace

ELook LookAtBox(CBoxLink& link)
{
    if (BoxRuns(link))
        return ELook::Runs;
    return link.IdentifyBootloader() ? ELook::LoaderOnly : ELook::Silent;
}

ELook LookAtEsc(CBoxLink& link)
{
    if (!BoxRuns(link))
        return ELook::Silent;
    if (link.WriteByte(CMD_ESC_PROBE) && link.WaitProbeReply(1, PROBE_TRIES)
        && (link.m_rxBuf[0] == REPLY_ESC_PRESENT || link.m_rxBuf[0] == REPLY_ESC_PRESENT_ALT))
        return ELook::Runs;
    // Late bytes of the probe must not pass for the info reply.
    link.WaitProbeReply(1, LATE_BYTES_TRIES);
    return link.WriteByte(CMD_ESC_INFO) && link.WaitProbeReply(ESC_INFO_BYTES, ESC_INFO_TRIES) ? ELook::LoaderOnly
                                                                                               : ELook::Silent;
}

} // namespace quarn
