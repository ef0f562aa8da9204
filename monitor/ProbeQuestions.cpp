#include "monitor/ProbeQuestions.h"

#include "link/Protocol.h"

namespace quarn {

namespace {
// The probes' commands and waits: see doc/protocol.md, "Monitor commands".
constexpr std::uint32_t PROBE_TRIES = 100;
constexpr std::uint32_t BOX_VERSION_BYTES = 4;
constexpr std::uint32_t LATE_BYTES_TRIES = 50;
// How long a short info reply is watched for a tail that is still coming.
constexpr std::uint32_t LATE_TAIL_MS = 50;
constexpr std::uint32_t INFO_POLLS = 200;
constexpr std::uint32_t INFO_FULL = 8;
constexpr std::uint32_t INFO_WITH_PROTOCOL = 7;
constexpr std::uint32_t INFO_VERSION_ONLY = 4;
} // namespace

EProbeAnswer AskBoxVersion(CBoxLink& link)
{
    if (!link.WriteByte(CMD_BOX_VERSION))
        return EProbeAnswer::Unsent;
    return link.WaitProbeReply(BOX_VERSION_BYTES, PROBE_TRIES) && link.m_rxBuf[0] == REPLY_BOX_VERSION
        ? EProbeAnswer::Answered
        : EProbeAnswer::Silent;
}

namespace {
EProbeAnswer AskEscOrItsLoader(CBoxLink& link, bool loader)
{
    if (!link.WriteByte(loader ? CMD_BOOTLOADER : CMD_ESC_PROBE))
        return EProbeAnswer::Unsent;
    if (!link.WaitProbeReply(1, PROBE_TRIES))
        return EProbeAnswer::Silent;
    const std::uint8_t reply = link.m_rxBuf[0];
    const bool counts
        = loader ? reply == REPLY_BOOTLOADER : (reply == REPLY_ESC_PRESENT || reply == REPLY_ESC_PRESENT_ALT);
    return counts ? EProbeAnswer::Answered : EProbeAnswer::Silent;
}

} // namespace

EProbeAnswer AskEscPresence(CBoxLink& link) { return AskEscOrItsLoader(link, false); }

EProbeAnswer AskEscLoader(CBoxLink& link) { return AskEscOrItsLoader(link, true); }

void ClearLateBytes(CBoxLink& link) { link.WaitProbeReply(1, LATE_BYTES_TRIES); }

bool QueryEscInfo(CBoxLink& link, std::uint32_t& got)
{
    got = 0;
    if (!link.WriteByte(CMD_ESC_INFO))
        return false;

    bool taken = false;
    // A failed read does not end the polling, unlike in WaitReply: the polls
    // left go on after the pause that follows it.
    for (std::uint32_t pollsLeft = INFO_POLLS; pollsLeft > 0 && !taken;) {
        const SQueueWait wait = link.AwaitQueue(INFO_FULL, SWaitLimit::PollsInOneWait(pollsLeft));
        pollsLeft -= wait.nPolls;
        taken = wait.bEnough && link.ReadReply(wait.nQueued, got);
        if (wait.bEnough && !taken)
            link.WaitForRxQueue(INFO_FULL, CBoxLink::POLL_PAUSE_MS);
    }
    auto takeQueued = [&](std::uint32_t minBytes) { return link.PollReply(minBytes, got) == EReplyPoll::Read; };
    if (!taken)
        taken = takeQueued(INFO_WITH_PROTOCOL);
    if (!taken)
        taken = takeQueued(INFO_VERSION_ONLY);
    if (!taken)
        return false;
    // A short reply may be the head of a full one whose tail is late; its
    // protocol bytes would then be missing and the wrong procedure chosen.
    // One that is still growing is not taken: the next cycle asks again.
    if (got < INFO_FULL) {
        std::uint32_t more = 0;
        link.WaitForRxQueue(1, LATE_TAIL_MS);
        if (!link.QueryRxQueue(more) || more > 0)
            return false;
    }
    return true;
}

} // namespace quarn
