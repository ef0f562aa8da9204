/*
 * Plays one complete update against a fresh emulated box and gathers what the user was shown and
 * what the device then holds, leaving the judgement to the caller. RunOnce drives a CSession
 * through a scripted window port, whose observer acts when the file dialog opens: it makes the
 * user's clicks, notes the number of the first write and arms the fault. A plan whose wait runs
 * out goes through RunWaitOnce instead, which drives a CFlashRun and listens to its notices. Both
 * paths end by comparing the box's memory with the file.
 */
#include "CampaignRun.h"

#include "FlashExit.h"
#include "FlashOutput.h"
#include "FlashRun.h"

#include "emulator/EmulatedBox.h"
#include "monitor/SelectCheck.h"
#include "monitor/Session.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace quarn::campaign {

namespace {

// Opening the box and identifying the ESC take three cycles; a few more
// leave room for a slow first answer.
constexpr int IDENTIFY_CYCLES = 10;
// After the update the monitor refreshes the version at its first cycle;
// the others show that what it shows then stays.
constexpr int AFTER_UPDATE_CYCLES = 3;
// The first of the signature's two bytes, as an index into the whole flash image.
constexpr std::size_t SIGNATURE_ADDRESS
    = std::size_t(BOOTLOADER_SIGNATURE_PAGE) * FLASH_PAGE_SIZE + SIGNATURE_OFFSET_IN_PAGE;

// Translates a planned fault into one the box can inject at a write. On false `fault` is left
// unset, so the caller may read it only after true.
bool WriteFault(EFaultKind kind, EFault& fault)
{
    switch (kind) {
    case EFaultKind::NoReply:
        fault = EFault::NoReply;
        return true;
    case EFaultKind::ReplyByte:
        fault = EFault::ReplyByte;
        return true;
    case EFaultKind::WriteError:
        fault = EFault::WriteError;
        return true;
    case EFaultKind::ShortWrite:
        fault = EFault::ShortWrite;
        return true;
    case EFaultKind::QueryError:
        fault = EFault::QueryError;
        return true;
    case EFaultKind::ShortRead:
        fault = EFault::ShortRead;
        return true;
    case EFaultKind::Unplug:
        fault = EFault::Unplug;
        return true;
    case EFaultKind::CorruptCrc:
        fault = EFault::CorruptCrc;
        return true;
    // Both become the same box fault; RunOnce passes the plan's split position and delay along
    // with it.
    case EFaultKind::SplitReply:
    case EFaultKind::LateByte:
        fault = EFault::SplitReply;
        return true;
    case EFaultKind::EscPowerLoss:
        fault = EFault::EscPowerLoss;
        return true;
    // Nothing to inject at a write: the restart time reaches the box through BoxConfig, and a wait
    // that runs out is played by RunWaitOnce.
    case EFaultKind::None:
    case EFaultKind::LateReturn:
    case EFaultKind::WaitRunsOut:
        break;
    }
    return false;
}

// RecordEscConfig replaces the whole configuration, so the latency and restart time must be set
// after it or they would be lost.
SEmulatedBoxConfig BoxConfig(const SRunPlan& plan)
{
    SEmulatedBoxConfig config;
    if (plan.kind == EUpdateKind::Upd)
        config = RecordEscConfig(plan.recordProtocol1 ? ESC_PROTOCOL_UPD1 : ESC_PROTOCOL_UPD0);
    config.replyLatencyMicros = plan.latencyMicros;
    config.restartMs = plan.restartMs;
    return config;
}

// Firmware that the box held before: every application page differs from
// what the update writes, and the image is marked valid.
Bytes OldFirmware(std::mt19937_64& random)
{
    Bytes flash(FLASH_IMAGE_SIZE, 0xFF);
    // Drawn as 32-bit numbers and narrowed, because the standard distribution is not defined for
    // 8-bit types.
    std::uniform_int_distribution<std::uint32_t> byte(0, 255);
    for (std::size_t address = FIRST_APP_ADDRESS; address < flash.size(); ++address)
        flash[address] = std::uint8_t(byte(random));
    // Comes after the random fill, which covers these addresses too and would overwrite the
    // signature.
    std::copy(VALIDATION_SIGNATURE.begin(), VALIDATION_SIGNATURE.end(), flash.begin() + SIGNATURE_ADDRESS);
    return flash;
}

// Other content of the same size: the file's bytes in reverse order.
void SaveOver(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The whole content is in memory by now; the file is closed before it is opened again and
    // truncated.
    in.close();
    std::reverse(content.begin(), content.end());
    // The temporary stream closes at the end of the statement, so the new content is written out
    // before the update reads on.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The user's clicks while the file dialog is open, as the window's
// handlers make them.
void Click(EUserMove move, CSession& session, CScriptedWindowPort& port)
{
    // Taken before any click, because clicking away and back has to return to the target the
    // session had at first.
    const std::uint8_t target = session.Target();
    const std::uint8_t other = target == TARGET_BOX ? TARGET_ESC : TARGET_BOX;
    switch (move) {
    case EUserMove::OtherTarget:
        session.SelectTarget(other);
        break;
    case EUserMove::RepairTicked:
        // Set before the handler is called, so that a handler which looks at the tick finds the
        // new state.
        port.m_bRepair = true;
        session.RepairToggled();
        break;
    case EUserMove::ClickAndBack:
        session.SelectTarget(other);
        session.SelectTarget(target);
        break;
    case EUserMove::None:
    // Not a click in the dialog: the observer in RunOnce saves over the file once the update shows
    // progress.
    case EUserMove::FileSavedOver:
        break;
    }
}

bool EscHoldsFile(CEmulatedBox& box, const SUpdateFile& file)
{
    // Matching content alone is not enough: the ESC must also have been erased, which shows that
    // this run wrote it.
    return box.EscErased() && box.EscFlash() == file.escFrames;
}

// Hands the session the emulated box itself as its USB interface, with nothing in between. It only
// refers to the box, which must outlive it.
class CDirectConnection final : public CRunConnection {
public:
    explicit CDirectConnection(CEmulatedBox& box)
        : m_box(box)
    {
    }
    CUsbXpress& Usb() override { return m_box; }

private:
    CEmulatedBox& m_box;
};

// What a quarn-flash run tells: whether a wait ran out (the box's write
// count then) and whether REPAIR MODE was advised.
class CWaitOutput final : public CFlashOutput {
public:
    explicit CWaitOutput(CEmulatedBox& box)
        : m_box(box)
    {
    }
    void LinkState(std::uint8_t) override { }
    void Identified(std::uint8_t, const std::string&) override { }
    void UpdateStarts(std::uint8_t, const std::string&) override { }
    void Progress(int, const std::string&, std::uint32_t) override { }
    void Message(const std::string&, const std::string&, EMessageIcon) override { }
    void Notice(const std::string& text) override
    {
        // Only the first such notice sets the mark; later ones must not move it, as the writes
        // after it are what gets checked. The wait is recognised by the wording of the notice, so
        // a change to that text has to be made here as well.
        if (!m_nWritesAtTheEnd && text.find(" within ") != std::string::npos)
            m_nWritesAtTheEnd = m_box.WriteCount();
        m_bAdvisedRepair = m_bAdvisedRepair || text.find("answers only in REPAIR MODE") != std::string::npos;
    }
    void EscDone(std::uint32_t, const std::string&, int, std::optional<std::uint32_t>) override { }
    void BenchSummary(std::uint32_t, std::uint32_t) override { }
    void Device(const SListedDevice&) override { }
    void Result(int, const std::string&, std::optional<std::uint32_t>) override { }

    std::optional<std::uint64_t> m_nWritesAtTheEnd; // when the wait that ran out was told
    bool m_bAdvisedRepair = false;

private:
    CEmulatedBox& m_box;
};

// The commands that only ask who is there.
bool OnlyLooks(const Bytes& write)
{
    // The length counts too: a longer write that begins with one of these bytes carries more than
    // a query and does not pass.
    return write.size() == 1
        && (write[0] == CMD_BOX_VERSION || write[0] == CMD_ESC_PROBE || write[0] == CMD_ESC_INFO
            || write[0] == CMD_IDENTIFY);
}

// quarn-flash with the file, whose wait for the device and for its restart
// is the plan's.
SRunOutcome RunWaitOnce(const SRunPlan& plan, const SUpdateFile& file, std::mt19937_64& random, CRunBench& bench)
{
    SRunOutcome outcome;
    CClock& clock = bench.Clock();
    CEmulatedBox box(clock, BoxConfig(plan));
    if (plan.kind == EUpdateKind::Box)
        box.SetBoxFlash(OldFirmware(random));
    const std::unique_ptr<CRunConnection> connection = bench.Connect(box);
    CWaitOutput output(box);
    CStopRequest stop(-1);
    CFlashRun run(connection->Usb(), clock, output, stop, false);
    // No SELECT is pressed on this path, so the flag is set outright.
    outcome.identified = true;
    outcome.flashExit = run.Update(TargetOf(plan.kind), file.path, plan.waitMs);
    outcome.advisedRepair = output.m_bAdvisedRepair;
    const std::vector<Bytes> writes = box.Transcript();
    // The count at the notice is also the index of the next write: after 5 writes, indexes 0 to 4
    // came before it and the check starts at 5. One write that is more than a query makes the
    // result false for good. When no wait ran out, the flag keeps its default of true.
    if (output.m_nWritesAtTheEnd)
        for (std::size_t i = std::size_t(*output.m_nWritesAtTheEnd); i < writes.size(); ++i)
            outcome.onlyLookedAfterTheWait = outcome.onlyLookedAfterTheWait && OnlyLooks(writes[i]);
    outcome.boxLeftInBootloader = box.InBootloader();
    outcome.deviceHoldsFile = plan.kind == EUpdateKind::Box ? BoxHoldsImage(box, file) : EscHoldsFile(box, file);
    outcome.deviceTouched = plan.kind == EUpdateKind::Box ? !box.WrittenPages().empty() : box.EscErased();
    outcome.writes = writes.size();
    return outcome;
}

} // namespace

bool BoxHoldsImage(CEmulatedBox& box, const SUpdateFile& file)
{
    // The two signature bytes are left out of the comparison below, so they are vouched for here.
    if (!box.BoxSignatureValid())
        return false;
    const Bytes flash = box.BoxFlash();
    for (std::uint32_t page = FIRST_APP_PAGE; page <= BOOTLOADER_SIGNATURE_PAGE; ++page) {
        // A page the file does not fill may still hold old firmware; that is not counted as a
        // difference.
        if (!file.pageUsed[page])
            continue;
        for (std::size_t address = page * FLASH_PAGE_SIZE; address < (page + 1) * FLASH_PAGE_SIZE; ++address)
            if (address != SIGNATURE_ADDRESS && address != SIGNATURE_ADDRESS + 1
                && flash[address] != file.image[address])
                return false;
    }
    return true;
}

std::unique_ptr<CRunConnection> CVirtualBench::Connect(CEmulatedBox& box)
{
    return std::make_unique<CDirectConnection>(box);
}

// Takes the box from plugged in to updated: identify, SELECT, one cycle with the whole update,
// then some monitor cycles. The order of the readings matters, since the monitor goes on talking
// to the box after the update.
SRunOutcome RunOnce(const SRunPlan& plan, const SUpdateFile& file, std::mt19937_64& random, CRunBench& bench)
{
    if (plan.fault == EFaultKind::WaitRunsOut)
        return RunWaitOnce(plan, file, random, bench);
    SRunOutcome outcome;
    CClock& clock = bench.Clock();
    CEmulatedBox box(clock, BoxConfig(plan));
    if (plan.kind == EUpdateKind::Box)
        box.SetBoxFlash(OldFirmware(random));
    // Box, connection and session are declared in this order because they are destroyed in
    // reverse, so each goes before what it refers to.
    const std::unique_ptr<CRunConnection> connection = bench.Connect(box);
    CScriptedWindowPort port;
    CSession session(connection->Usb(), clock, port);
    session.SelectTarget(TargetOf(plan.kind));

    // Queued ahead, because the dialog opens inside a worker cycle, where nothing else could
    // answer it.
    port.QueueFileAnswer(file.path);
    std::uint64_t firstWrite = 0;
    bool savedOver = false;
    port.SetObserver([&](const SPortEvent& event) {
        // A non-zero firstWrite tells that the dialog has been opened. The file is saved over only
        // once: a second reversal would bring the original content back.
        if (event.kind == EPortEvent::Progress && firstWrite != 0 && plan.move == EUserMove::FileSavedOver
            && !savedOver) {
            SaveOver(file.path);
            savedOver = true;
        }
        if (event.kind != EPortEvent::ChooseFile)
            return;
        Click(plan.move, session, port);
        // Read after the clicks, so that writes made up to here are not counted as the update's.
        firstWrite = box.WriteCount() + 1;
        EFault fault;
        // The plan counts from the update's first write, the box from its own first. With 9 writes
        // already made, firstWrite is 10, and a fault planned for write 3 is armed at 10 + 3 - 1 =
        // 12.
        if (WriteFault(plan.fault, fault))
            box.InjectFault({.kind = fault,
                             .atWrite = firstWrite + plan.atWrite - 1,
                             .byte = plan.byte,
                             .splitAt = plan.splitAt,
                             .delayMicros = plan.delayMicros});
    });

    // Runs the worker until SELECT would be accepted, at most IDENTIFY_CYCLES times.
    for (int cycle = 0; cycle < IDENTIFY_CYCLES && !outcome.identified; ++cycle) {
        session.WorkerCycle();
        outcome.identified = CheckSelect(session) == ESelectRefusal::None;
    }
    // No update was started: everything else in the outcome keeps its defaults, and AfterRun is
    // not called.
    if (!outcome.identified)
        return outcome;

    // SELECT: the handler clears the bar and hands the update to the worker.
    session.Select([&] { port.ResetProgress(); });
    // Taken after SELECT, so the events of identifying the box and clearing the bar are passed
    // over below.
    const std::size_t before = port.Events().size();
    const std::uint64_t start = clock.NowMicros();
    // The dialog, the observer's work and the complete update all happen within this one call.
    session.WorkerCycle();
    outcome.update = session.LastOutcome();
    outcome.updateMicros = clock.NowMicros() - start;
    // Read before the monitor's cycles add writes of their own. With firstWrite 10 and 30 writes
    // in all, 30 - 9 = 21 belong to the update; if the dialog never opened, there are none.
    outcome.writes = firstWrite == 0 ? 0 : box.WriteCount() - (firstWrite - 1);
    outcome.progressText = port.ProgressText();
    // The monitor takes over again: what the window shows of the ESC then.
    for (int cycle = 0; cycle < AFTER_UPDATE_CYCLES; ++cycle) {
        session.WorkerCycle();
        // Overwritten in each cycle, so the last one decides: a version that shows up and vanishes
        // again does not count.
        outcome.escShownAfter = session.Target() == TARGET_ESC && session.LinkState() == LINK_IDENTIFIED
            && !session.VersionText().empty();
    }
    outcome.escImageComplete = box.EscImageComplete();

    const std::vector<SPortEvent> events = port.Events();
    bool chosen = false;
    for (std::size_t i = before; i < events.size(); ++i) {
        const SPortEvent& event = events[i];
        // Stays true from the file choice on; events before it say nothing about the update. The
        // list was fetched after the monitor's cycles, so it includes what they showed.
        chosen = chosen || event.kind == EPortEvent::ChooseFile;
        if (!chosen)
            continue;
        if (event.kind == EPortEvent::Message)
            outcome.messages.push_back(event);
        else if (event.kind == EPortEvent::EnableControls)
            outcome.controlsEnabled = true;
        else if (event.kind == EPortEvent::Version && event.text.empty())
            outcome.versionEmptied = true;
    }
    // Enabled controls count only when no update request is still pending.
    outcome.controlsEnabled = outcome.controlsEnabled && !session.IsUpdateRequested();
    // The box's image is never what an ESC should hold, whatever it holds.
    outcome.deviceHoldsFile
        = plan.kind == EUpdateKind::Box ? BoxHoldsImage(box, file) : !file.boxImageForm && EscHoldsFile(box, file);
    outcome.deviceTouched = plan.kind == EUpdateKind::Box ? !box.WrittenPages().empty() : box.EscErased();
    // Has to come before the return, which destroys the session and then the connection.
    connection->AfterRun(session);
    return outcome;
}

} // namespace quarn::campaign
