#include "Verdict.h"

#include "FlashExit.h"

#include "update/UpdateGate.h"

#include "link/Protocol.h"

#include <algorithm>

namespace quarn::campaign {

namespace {

// The verdict keeps its own copy of the update procedures' texts and wait
// budgets on purpose, written down from the device's protocol
// (doc/protocol.md) and the procedures' messages rather than taken from
// update/: an oracle that shared the constants it judges would agree with
// every mistake in them. It shares only the flash layout and the kinds of
// update, and the update gate's one refusal.
constexpr char TEXT_LOADED[] = "Successfully Loaded File";
constexpr char TEXT_JUMP_FAILED[] = "Jump to Bootloader failed!";
constexpr char TEXT_BOX_FAILED[] = "Failed to Load File Properly\nPlease Check Settings and Try Again";

// The boxes a valid file can end in, by procedure. File and format errors
// are left out on purpose: the campaign's files are valid and stay unchanged.
const std::vector<std::string> VX_FAILURES = {
    "Update Error: TX=CMD_BOOTLOADER, TX Timeover!",
    "Update Error: TX=0x39, RX Error!",
    "Update Error: TX=0x31, TX Timeover!",
    " Update Error: Data receive error!",
};
// Follows the percentage the bar shows.
constexpr char VX_TRANSFER_ERROR[] = " Update Error: Data transfer error!";
const std::vector<std::string> UPD_FAILURES = {
    "Update Error: TX=0x39, TX Timeover!",
    "Update Error: TX=0x31, TX Timeover!",
    "Receiving erased Flash complete return message timed out!",
    "Update Error: Data transfer error!",
    "No return message received!",
    "Data frame error\xEF\xBC\x81~",
};
const std::vector<std::string> BOX_REASONS = {
    "Error setting Flash key codes",
    "Error erasing Validation Signature page",
    "Error writing Validation Signature",
    "Error clearing Flash key codes",
};
const std::string BOX_PAGE_REASONS[] = {"Error Writing Page ", "CRC Mismatch on Page "};
// Below the last box of a failure that may have changed the device, once
// the box has been pulled out: said only then.
constexpr char PLUG_IN_AGAIN_LINE[] = "\nThe programming box is no longer connected: plug it in again.";
// The refusal of a file that is no ESC's, by procedure.
constexpr char VX_FORMAT_ERROR[] = "Update Error: Update file format error!";
constexpr char UPD_INVALID_FILE[] = "Invalid update file!";
// The one note a box update may end in beside its success: the key clearing
// after the signature was lost, and the box, restarted, answered with its
// application.
// After a lost key clearing, the closing box tells that the box did not
// answer when it was asked again.
constexpr char BOX_NOT_BACK[] = "\nThe programming box did not answer when it was asked again after its restart.";
constexpr char BOX_RESTART_NOTE[]
    = "Error clearing Flash key codes\nThe programming box started again with firmware version ";

// Longest virtual time an update may take, from the budgets of its waits:
// polls of about 1 ms for the ESC, 100 ms limits for the page bootloader,
// thirty reconnects of the box after its jump. A tenth more covers the time
// the queue queries themselves take, and 1.5 s the monitor step before it.
constexpr std::uint64_t VX_FIXED_MS = 6 * 8 + 10 * 100 + 10 * 3000;
constexpr std::uint64_t VX_PER_FRAME_MS = 500;
constexpr std::uint64_t UPD_FIXED_MS = 6 * 8 + 100 + 3000;
constexpr std::uint64_t UPD_PER_RECORD_MS = 2000;
constexpr std::uint64_t BOX_JUMP_MS = 30 * (100 + 100);
constexpr std::uint64_t BOX_PER_WRITE_MS = 3 * 100; // a second half: two acknowledgements and the CRC
constexpr std::uint64_t MONITOR_STEP_MS = 1500;

std::uint64_t TimeBoundMicros(EUpdateKind kind, const SUpdateFile& file)
{
    std::uint64_t ms = 0;
    switch (kind) {
    case EUpdateKind::Vx:
        ms = VX_FIXED_MS + VX_PER_FRAME_MS * file.escFrames.size();
        break;
    case EUpdateKind::Upd:
        ms = UPD_FIXED_MS + UPD_PER_RECORD_MS * file.escFrames.size();
        break;
    case EUpdateKind::Box:
        ms = BOX_JUMP_MS + BOX_PER_WRITE_MS * file.writes;
        break;
    }
    return (ms + ms / 10 + MONITOR_STEP_MS) * 1000;
}

bool Contains(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool IsPageReason(const std::string& text, const SUpdateFile& file)
{
    for (const std::string& prefix : BOX_PAGE_REASONS) {
        if (text.rfind(prefix, 0) != 0)
            continue;
        const std::string number = text.substr(prefix.size());
        if (number.empty() || number.size() > 3 || number.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const std::uint32_t page = std::uint32_t(std::stoul(number));
        return page <= BOOTLOADER_SIGNATURE_PAGE && file.pageUsed[page];
    }
    return false;
}

// Empty when the boxes shown are a failure end that the procedure defines.
std::string CheckFailureBoxes(const SRunPlan& plan, const SUpdateFile& file, const SRunOutcome& outcome)
{
    std::vector<SPortEvent> boxes = outcome.messages;
    if (boxes.empty())
        return "the run ended without success and without a message box";
    std::string& last = boxes.back().text;
    const std::string line = PLUG_IN_AGAIN_LINE;
    const bool plugLine = last.size() > line.size() && last.compare(last.size() - line.size(), line.size(), line) == 0;
    const bool unplugged
        = plan.fault == EFaultKind::Unplug && outcome.update.result == EUpdateResult::FailedMayHaveChanged;
    if (plugLine != unplugged)
        return unplugged ? "a box pulled out during the update was not said to be plugged in again"
                         : "a box still there was said to be plugged in again";
    if (plugLine)
        last.resize(last.size() - line.size());
    // The box's image is refused for the ESC as the file it is.
    if (file.boxImageForm) {
        const bool vx = plan.kind == EUpdateKind::Vx;
        if (boxes.size() == 1 && boxes[0].text == (vx ? VX_FORMAT_ERROR : UPD_INVALID_FILE)
            && boxes[0].icon == (vx ? EMessageIcon::None : EMessageIcon::Error))
            return {};
        return "the box's image for the ESC did not end in the file's refusal: \"" + boxes[0].text + "\"";
    }
    // The device no longer answered as identified when the update was to begin.
    if (outcome.update.result == EUpdateResult::Refused && boxes.size() == 1
        && boxes[0].text == TEXT_DEVICE_CONNECTION_ERROR && boxes[0].icon == EMessageIcon::Error)
        return {};
    switch (plan.kind) {
    case EUpdateKind::Vx:
        if (boxes.size() == 1 && boxes[0].icon == EMessageIcon::None
            && (Contains(VX_FAILURES, boxes[0].text) || boxes[0].text == outcome.progressText + VX_TRANSFER_ERROR))
            return {};
        break;
    case EUpdateKind::Upd:
        if (boxes.size() == 1
            && ((boxes[0].icon == EMessageIcon::Error && boxes[0].text == TEXT_JUMP_FAILED)
                || (boxes[0].icon == EMessageIcon::None && Contains(UPD_FAILURES, boxes[0].text))))
            return {};
        break;
    case EUpdateKind::Box:
        if (boxes.size() == 1 && boxes[0].text == TEXT_JUMP_FAILED && boxes[0].icon == EMessageIcon::None)
            return {};
        if (boxes.size() == 2
            && (boxes[1].text == TEXT_BOX_FAILED
                || (boxes[0].text == "Error clearing Flash key codes"
                    && boxes[1].text == std::string(TEXT_BOX_FAILED) + BOX_NOT_BACK))
            && (Contains(BOX_REASONS, boxes[0].text) || IsPageReason(boxes[0].text, file))
            && boxes[0].icon == EMessageIcon::None && boxes[1].icon == EMessageIcon::None)
            return {};
        break;
    }
    std::string shown;
    for (const SPortEvent& box : boxes)
        shown += (shown.empty() ? "\"" : ", \"") + box.text + "\"";
    return "message boxes not defined for this end: " + shown;
}

// A success's only box: the box update's note of a lost key clearing that
// the restart made good.
bool IsSuccessNote(const SRunPlan& plan, const SRunOutcome& outcome)
{
    return plan.kind == EUpdateKind::Box && outcome.messages.size() == 1
        && outcome.messages[0].icon == EMessageIcon::None && outcome.messages[0].text.rfind(BOX_RESTART_NOTE, 0) == 0;
}

// quarn-flash after a wait that may have run out: its exit status is a
// verdict on the device; a wait that ran out before the update left every
// device as it was; and after any wait that ran out, only questions went to
// the devices, and REPAIR MODE was not advised for the healthy devices of
// the campaign.
SJudgement JudgeWait(const SRunOutcome& outcome)
{
    SJudgement judgement;
    const int exit = outcome.flashExit.value_or(-1);
    if (exit == FLASH_LOADED)
        judgement.verdict = outcome.deviceHoldsFile ? EVerdict::Success : EVerdict::FalseSuccess;
    else
        judgement.verdict = outcome.deviceHoldsFile ? EVerdict::FalseFailure : EVerdict::ReportedFailure;
    const bool beforeTheUpdate = exit == FLASH_NO_BOX || exit == FLASH_NOT_IDENTIFIED;
    if (!beforeTheUpdate && exit != FLASH_LOADED && exit != FLASH_NOT_STARTED)
        judgement.problems.push_back("quarn-flash ended with exit status " + std::to_string(exit)
                                     + " on a fault-free device");
    if (beforeTheUpdate && outcome.deviceTouched)
        judgement.problems.push_back("the wait ran out before the update, yet the device's flash was written");
    if (exit == FLASH_NOT_STARTED && !outcome.deviceHoldsFile)
        judgement.problems.push_back("exit 8 says the file was loaded, but the device does not hold it");
    if (!outcome.onlyLookedAfterTheWait)
        judgement.problems.push_back("after the wait ran out, a command that changes a device went out");
    if (outcome.advisedRepair)
        judgement.problems.push_back("REPAIR MODE was advised for a device whose firmware starts");
    if (outcome.boxLeftInBootloader)
        judgement.problems.push_back("the box was left in its bootloader");
    return judgement;
}

} // namespace

SJudgement Judge(const SRunPlan& plan, const SUpdateFile& file, const SRunOutcome& outcome)
{
    if (plan.fault == EFaultKind::WaitRunsOut)
        return JudgeWait(outcome);
    SJudgement judgement;
    if (!outcome.identified) {
        judgement.problems.push_back("the target was never identified, SELECT not possible");
        return judgement;
    }
    const bool shownSuccess
        = outcome.progressText == TEXT_LOADED && (outcome.messages.empty() || IsSuccessNote(plan, outcome));
    if (shownSuccess)
        judgement.verdict = outcome.deviceHoldsFile ? EVerdict::Success : EVerdict::FalseSuccess;
    else
        judgement.verdict = outcome.deviceHoldsFile ? EVerdict::FalseFailure : EVerdict::ReportedFailure;

    if (outcome.progressText == TEXT_LOADED && !outcome.messages.empty() && !shownSuccess)
        judgement.problems.push_back("success on the bar together with a message box");
    if (!shownSuccess) {
        if (const std::string problem = CheckFailureBoxes(plan, file, outcome); !problem.empty())
            judgement.problems.push_back(problem);
    }
    if (!outcome.controlsEnabled)
        judgement.problems.push_back("the controls were not enabled again");
    // A refusal leaves the version as the monitor shows it.
    if (!outcome.versionEmptied && outcome.update.result != EUpdateResult::Refused)
        judgement.problems.push_back("the version text was not emptied");
    if ((outcome.update.result == EUpdateResult::Loaded) != shownSuccess)
        judgement.problems.push_back("the update's outcome and what the window shows disagree");
    if (outcome.deviceTouched
        && (outcome.update.result == EUpdateResult::Refused || outcome.update.result == EUpdateResult::FailedUnchanged))
        judgement.problems.push_back("the outcome says the device is unchanged, but its flash was written");
    if (file.boxImageForm
        && (outcome.update.result != EUpdateResult::Refused || outcome.writes != 0 || outcome.deviceTouched))
        judgement.problems.push_back("the box's image chosen for the ESC was not refused before the first write");
    if (outcome.updateMicros > TimeBoundMicros(plan.kind, file))
        judgement.problems.push_back("the update took " + std::to_string(outcome.updateMicros / 1000)
                                     + " ms of virtual time, beyond its waits");
    if (plan.kind != EUpdateKind::Box) {
        // A lamp and a version tell the user that the ESC runs: never so for
        // an ESC without a complete image, which must go through REPAIR MODE.
        if (outcome.escShownAfter && !outcome.escImageComplete)
            judgement.problems.push_back("the ESC was shown with its lamp and a version while its image is incomplete");
        if (judgement.verdict == EVerdict::Success && !outcome.escShownAfter)
            judgement.problems.push_back("after a success the ESC was not identified again");
    }
    const bool choiceChanged = plan.move == EUserMove::OtherTarget || plan.move == EUserMove::RepairTicked
        || plan.move == EUserMove::ClickAndBack;
    if (choiceChanged && outcome.update.result != EUpdateResult::Refused)
        judgement.problems.push_back("the choice changed before the first command, yet the update went on");
    if (choiceChanged && outcome.writes != 0)
        judgement.problems.push_back("the choice changed before the first command, yet "
                                     + std::to_string(outcome.writes) + " writes went out");
    if (!choiceChanged && plan.fault == EFaultKind::None && outcome.writes != file.writes)
        judgement.problems.push_back("a run without fault made " + std::to_string(outcome.writes)
                                     + " writes instead of " + std::to_string(file.writes));
    return judgement;
}

} // namespace quarn::campaign
