/*
 * Turns each event of a run into one line of text and drives CFlashRun against the emulated box.
 * Info, Update and Repeat each build a fresh run from the rig's members, so a test sets m_pUsb,
 * m_bRepair and the like before the call. The run's events come back through the output's methods
 * into Add, which stores the line and then calls the observer, and that is where tests act in the
 * middle of a run. Hook ties faults, refusal texts and ESC swaps to Update and Repeat, but not to
 * Info.
 */
#include "FlashRig.h"

#include "EmulatedRefusal.h"

#include "emulator/UpdateFileWriter.h"

#include <algorithm>

#include <unistd.h>

namespace quarn::test {

void CRecordingOutput::Add(std::string line)
{
    // Stored before the observer runs, so an observer finds its own line already at the end of
    // m_lines.
    m_lines.push_back(line);
    if (m_observer)
        m_observer(line);
}

void CRecordingOutput::LinkState(std::uint8_t state) { Add("link " + std::to_string(state)); }

void CRecordingOutput::Identified(std::uint8_t target, const std::string& version)
{
    Add(std::string("version ") + (target == TARGET_BOX ? "box " : "esc ") + version);
}

void CRecordingOutput::UpdateStarts(std::uint8_t target, const std::string&)
{
    Add(target == TARGET_BOX ? "update box" : "update esc");
}

void CRecordingOutput::Progress(int pos, const std::string& text, std::uint32_t)
{
    Add("progress " + std::to_string(pos) + " " + text);
}

// Caption and icon are dropped. A text that itself begins with a space gives two after "message",
// as in "message  Update Error: ...".
void CRecordingOutput::Message(const std::string&, const std::string& text, EMessageIcon) { Add("message " + text); }

void CRecordingOutput::Notice(const std::string& text) { Add("notice " + text); }

void CRecordingOutput::EscDone(std::uint32_t number, const std::string& versionBefore, int exitStatus,
                               std::optional<std::uint32_t>)
{
    Add("esc " + std::to_string(number) + " " + versionBefore + " " + std::to_string(exitStatus));
}

void CRecordingOutput::BenchSummary(std::uint32_t loaded, std::uint32_t failed)
{
    Add("summary " + std::to_string(loaded) + " " + std::to_string(failed));
}

void CRecordingOutput::Device(const SListedDevice& device)
{
    Add("device " + device.busPath + " " + DescribeAnswer(device));
}

void CRecordingOutput::Result(int exitStatus, const std::string& text, std::optional<std::uint32_t>)
{
    Add("result " + std::to_string(exitStatus) + " " + text);
}

bool CRecordingOutput::Has(const std::string& line) const
{
    return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
}

bool CRecordingOutput::HasStartingWith(const std::string& prefix) const
{
    return std::any_of(m_lines.begin(), m_lines.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

CNoticeFile::CNoticeFile()
    : m_pFile(std::tmpfile())
{
}

CNoticeFile::~CNoticeFile()
{
    if (m_pFile)
        std::fclose(m_pFile);
}

// Gives -1 when no temporary file could be made; Drain then returns an empty text, as its size is
// clamped to 0.
int CNoticeFile::WriteEnd() const { return m_pFile ? fileno(m_pFile) : -1; }

std::string CNoticeFile::Drain()
{
    // The writer moves the offset to the end; what lies before it and after
    // the last drain is new.
    const int fd = WriteEnd();
    const long end = long(::lseek(fd, 0, SEEK_END));
    std::string text(std::size_t(std::max(0L, end - m_nDrained)), '\0');
    ::lseek(fd, m_nDrained, SEEK_SET);
    std::size_t got = 0;
    // A read may return less than asked, so it is repeated until the text is full or nothing more
    // comes.
    while (got < text.size()) {
        const auto part = ::read(fd, text.data() + got, unsigned(text.size() - got));
        if (part <= 0)
            break;
        got += std::size_t(part);
    }
    ::lseek(fd, end, SEEK_SET);
    // The offset is back at the end by now, so the next notice is appended even if a read stopped
    // short.
    m_nDrained = end;
    text.resize(got);
    return text;
}

SEmulatedDevice EmulatedDevice(const std::string& path, const std::string& serial, bool isBox)
{
    SEmulatedDevice device;
    device.isBox = isBox;
    device.busPath = path;
    device.serial = serial;
    return device;
}

// The clock is declared before the box and so exists when the box is built on it.
CFlashRig::CFlashRig(SEmulatedBoxConfig config)
    : m_box(m_clock, config)
    , m_pUsb(&m_box)
{
}

int CFlashRig::Info(std::uint32_t waitMs)
{
    CFlashRun run(*m_pUsb, m_clock, m_output, m_stop, m_bRepair);
    return run.Info(waitMs);
}

int CFlashRig::Update(std::uint8_t target, const std::string& file, std::uint32_t waitMs)
{
    CFlashRun run(*m_pUsb, m_clock, m_output, m_stop, m_bRepair);
    Hook(run);
    return run.Update(target, file, waitMs);
}

int CFlashRig::Repeat(const std::string& file, std::uint32_t restartWaitMs)
{
    CFlashRun run(*m_pUsb, m_clock, m_output, m_stop, m_bRepair);
    Hook(run);
    return run.Repeat(file, restartWaitMs);
}

void CFlashRig::Hook(CFlashRun& run)
{
    // Fault positions are relative to the update: with 6 writes done before it, a fault at 20 is
    // injected at 26. The loop shifts a copy, so m_faults keeps its relative numbers.
    run.OnFileChosen([this] {
        const std::uint64_t base = m_box.WriteCount();
        m_writesAtFile = base;
        for (SFault fault : m_faults) {
            fault.atWrite += base;
            m_box.InjectFault(fault);
        }
    });
    if (m_bEmulated)
        run.ExplainFailure([this] { return ExplainEmulatedRefusal(m_box); });
    // With m_nSwaps at 2 the first and second ESC are swapped and the third stays on. The count is
    // used up, not restored for a later run.
    run.OnEscDone([this] {
        if (m_nSwaps == 0)
            return;
        --m_nSwaps;
        m_box.SwapEsc(m_nSwapMs);
    });
}

// Frames and records in the ESC loader's framing, the last one ending the
// image, so that a loaded ESC starts again.
std::string CFlashRig::WriteVx(const std::string& name, std::uint32_t count) const
{
    if (count == 0)
        return m_folder.WriteFile(name, "");
    std::vector<std::vector<std::uint8_t>> payloads;
    // VxImage adds the end frame, so 40 lines are 39 payloads and the end. The first byte makes
    // neighbouring lines differ.
    for (std::uint32_t line = 0; line + 1 < count; ++line)
        payloads.push_back({std::uint8_t(line), 1, 2, 3, 4, 5, 6, 7, 8});
    return m_folder.WriteFile(name, VxText(VxImage(payloads), "\n"));
}

std::string CFlashRig::WriteUpd(const std::string& name, std::uint32_t count) const
{
    // Each byte is the low byte of a multiple of 7: 0, 7, 14 up to 252, then 3.
    std::size_t index = 0;
    return m_folder.WriteFile(name, UpdRecords(count, [&] { return std::uint8_t(index++ * 7); }));
}

} // namespace quarn::test
