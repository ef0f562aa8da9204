// quarn-flash --repeat: a bench of ESCs, one after another, with one file.

#include "FlashExit.h"
#include "FlashRun.h"

namespace quarn {

int CFlashRun::Repeat(const std::string& file, std::uint32_t restartWaitMs)
{
    // Every ESC gets the bytes checked now, even if the file is saved over
    // during the bench.
    const SFileCheck check = CheckFile(TARGET_ESC, file);
    if (!check.accepted)
        return Finish(FLASH_REFUSED, check.message);
    // Polls of the box take a millisecond, not a scheduler tick, on Windows.
    const CFineTimer fineTimer;
    std::uint32_t loaded = 0;
    std::uint32_t failed = 0;
    // The version the last ESC showed after its load, in the bench's mode:
    // an ESC that shows another one is another ESC.
    std::string lastVersion;
    for (std::uint32_t number = 1;; ++number) {
        if (WaitFor(TARGET_ESC, m_clock.GetTickCount(), WAIT_UNLIMITED) == EWait::Stopped)
            break;
        if (number > 1 && IsTheLastEsc(number - 1, lastVersion)) {
            --number;
            if (WaitGone(TARGET_ESC, number, lastVersion) == EWait::Stopped)
                break;
            continue;
        }
        const std::string versionBefore = m_session.VersionText();
        m_port.PrepareUpdate(file);
        const int status = LoadIdentified(TARGET_ESC, file, check.bytes, restartWaitMs);
        // Stopped between the identification and the update: nothing was sent.
        if (status >= FLASH_SIGNAL_BASE)
            break;
        // A stop asked during the update takes effect now.
        m_stop.Release();
        const std::optional<std::uint32_t> updateMs = m_port.UpdateMs();
        // A loaded ESC was identified again with what it runs now; one that
        // was not shows, if anything, what it showed before.
        lastVersion = status == FLASH_LOADED ? m_session.VersionText() : versionBefore;
        // Identified afresh in another mode, the ESC may tell another
        // version. It is asked before its line is out, as the operator takes
        // the line as the sign to put on the next ESC: the version it tells
        // is the loaded ESC's own. Not identified, the first one told later is.
        bool stopped = false;
        if (RestoreRepair()) {
            const EWait wait = WaitFor(TARGET_ESC, m_clock.GetTickCount(), restartWaitMs);
            stopped = wait == EWait::Stopped;
            lastVersion = wait == EWait::Identified ? m_session.VersionText() : std::string();
        }
        m_output.EscDone(number, versionBefore, status, updateMs);
        ++(status == FLASH_LOADED ? loaded : failed);
        m_bBoxWentAway = false;
        if (m_onEscDone)
            m_onEscDone();
        if (stopped || WaitGone(TARGET_ESC, number, lastVersion) == EWait::Stopped)
            break;
    }
    SendBoxBack();
    m_output.BenchSummary(loaded, failed);
    const int exitStatus = failed > 0 ? FLASH_FAILED : FLASH_LOADED;
    m_output.Result(exitStatus, "", std::nullopt);
    return exitStatus;
}

bool CFlashRun::IsTheLastEsc(std::uint32_t number, const std::string& lastVersion)
{
    // Only a box that went away and came back can bring the same ESC back
    // unnoticed: an ESC taken off and put on again counts as a new one.
    if (!m_bBoxWentAway || m_session.VersionText() != lastVersion)
        return false;
    m_bBoxWentAway = false;
    m_output.Notice("The ESC behind the programming box shows firmware version " + lastVersion + ", as ESC "
                    + std::to_string(number) + " after its load: it is taken for ESC " + std::to_string(number)
                    + " and not loaded again. To load it, take it off and put it on again.");
    return true;
}

CFlashRun::EWait CFlashRun::WaitGone(std::uint8_t target, std::uint32_t number, std::string& lastVersion)
{
    for (std::uint32_t absent = 0; absent < IDENTIFY_CYCLES;) {
        if (m_stop.Signal()) {
            m_session.SetCyclePace(ECyclePace::BackToBack);
            return EWait::Stopped;
        }
        // An ESC still on waits for the operator's hands: it is asked at the
        // window's pace, not hundreds of times a second. Once it no longer
        // answers, the cycles follow one another again.
        m_session.SetCyclePace(absent == 0 ? ECyclePace::Window : ECyclePace::BackToBack);
        m_session.WorkerCycle();
        ReportLinkState();
        if (!m_session.IsIdentifiedFor(target, m_port.IsRepairChecked())) {
            ++absent;
            continue;
        }
        absent = 0;
        const std::string version = m_session.VersionText();
        if (lastVersion.empty())
            lastVersion = version;
        if (version != lastVersion) {
            // However short the gap, this is not the ESC that was loaded.
            m_output.Notice("The ESC now answers with firmware version " + version + ", not " + lastVersion + " as ESC "
                            + std::to_string(number) + " after its load: another ESC.");
            m_session.SetCyclePace(ECyclePace::BackToBack);
            return EWait::Identified;
        }
        IsTheLastEsc(number, lastVersion);
    }
    m_session.SetCyclePace(ECyclePace::BackToBack);
    // A box that went away has said so itself; its ESC is asked again once
    // it is back.
    if (!m_bBoxWentAway)
        m_output.Notice("ESC " + std::to_string(number) + " no longer answers; waiting for the next ESC.");
    return EWait::Gone;
}

bool CFlashRun::RestoreRepair()
{
    if (m_port.IsRepairChecked() == m_bRepair)
        return false;
    m_port.SetRepair(m_bRepair);
    m_session.RepairToggled();
    return true;
}

} // namespace quarn
