// quarn-flash --repeat: a bench of ESCs, one after another, with one file.

#include "FlashExit.h"
#include "FlashRun.h"

#include "emulator/TempFolder.h"

#include <exception>
#include <optional>

namespace quarn {

int CFlashRun::Repeat(const std::string& file, std::uint32_t restartWaitMs)
{
    const SFileCheck check = CheckFile(TARGET_ESC, file);
    if (!check.accepted)
        return Finish(FLASH_REFUSED);
    // Every ESC gets the bytes checked now, even if the file is saved over
    // during the bench: a private copy answers the update's file dialog. Its
    // name is plain ASCII, whatever the system's code page.
    std::optional<CTempFolder> folder;
    std::string copy;
    try {
        folder.emplace("quarn-flash-bench");
        copy = folder->WriteFile(KindFor(TARGET_ESC, file) == EFileKind::Upd ? "bench.upd" : "bench.vx", check.bytes);
    } catch (const std::exception& error) {
        m_output.Notice(std::string("No copy of the file for the bench in the temporary folder: ") + error.what()
                        + ".");
        m_output.Notice("Nothing was sent.");
        return Finish(FLASH_REFUSED);
    }
    // Polls of the box take a millisecond, not a scheduler tick, on Windows.
    const CFineTimer fineTimer;
    std::uint32_t loaded = 0;
    std::uint32_t failed = 0;
    for (std::uint32_t number = 1;; ++number) {
        if (WaitFor(TARGET_ESC, m_clock.GetTickCount(), WAIT_UNLIMITED) == EWait::Stopped)
            break;
        const std::string versionBefore = m_session.VersionText();
        m_port.PrepareUpdate(file, copy, m_onFileChosen);
        const int status = LoadIdentified(TARGET_ESC, restartWaitMs);
        // Stopped between the identification and the update: nothing was sent.
        if (status >= FLASH_SIGNAL_BASE)
            break;
        // A stop asked during the update takes effect now.
        m_stop.Release();
        m_output.EscDone(number, versionBefore, status, m_port.UpdateMs());
        ++(status == FLASH_LOADED ? loaded : failed);
        if (m_onEscDone)
            m_onEscDone();
        RestoreRepair();
        if (WaitGone(TARGET_ESC) == EWait::Stopped)
            break;
    }
    SendBoxBack();
    m_output.BenchSummary(loaded, failed);
    const int exitStatus = failed > 0 ? FLASH_FAILED : FLASH_LOADED;
    m_output.Result(exitStatus, "", std::nullopt);
    return exitStatus;
}

CFlashRun::EWait CFlashRun::WaitGone(std::uint8_t target)
{
    EWait result = EWait::Gone;
    for (std::uint32_t absent = 0; absent < IDENTIFY_CYCLES;) {
        if (m_stop.Signal()) {
            result = EWait::Stopped;
            break;
        }
        // An ESC still on waits for the operator's hands: it is asked at the
        // window's pace, not hundreds of times a second. Once it no longer
        // answers, the cycles follow one another again.
        m_session.SetCyclePace(absent == 0 ? ECyclePace::Window : ECyclePace::BackToBack);
        m_session.WorkerCycle();
        ReportLinkState();
        absent = m_session.IsIdentifiedFor(target, m_port.IsRepairChecked()) ? 0 : absent + 1;
    }
    m_session.SetCyclePace(ECyclePace::BackToBack);
    return result;
}

void CFlashRun::RestoreRepair()
{
    if (m_port.IsRepairChecked() == m_bRepair)
        return;
    m_port.SetRepair(m_bRepair);
    m_session.RepairToggled();
}

} // namespace quarn
