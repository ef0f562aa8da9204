#include "LookOnly.h"

#include "monitor/ProbeQuestions.h"

namespace quarn {

ELook LookAtBox(CBoxLink& link)
{
    if (AskBoxVersion(link) == EProbeAnswer::Answered)
        return ELook::Runs;
    return link.IdentifyBootloader() ? ELook::LoaderOnly : ELook::Silent;
}

ELook LookAtEsc(CBoxLink& link)
{
    if (AskBoxVersion(link) != EProbeAnswer::Answered)
        return ELook::Silent;
    if (AskEscPresence(link) == EProbeAnswer::Answered)
        return ELook::Runs;
    // Late bytes of the probe must not pass for the info reply.
    ClearLateBytes(link);
    std::uint32_t got = 0;
    return QueryEscInfo(link, got) ? ELook::LoaderOnly : ELook::Silent;
}

} // namespace quarn
