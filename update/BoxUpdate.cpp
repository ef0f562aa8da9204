#include "update/BoxUpdate.h"

#include "update/Crc16Kermit.h"
#include "update/FileDiagnosis.h"
#include "update/UpdateFailure.h"
#include "update/UpdateKind.h"

#include <algorithm>
#include <array>
#include <optional>

namespace quarn {

namespace {

constexpr const SUpdateKind& KIND = UpdateKindOf(EUpdateKind::Box);

constexpr char TEXT_JUMP_FAILED[] = "Jump to Bootloader failed!";
constexpr char TEXT_SET_KEYS[] = "Error setting Flash key codes";
constexpr char TEXT_ERASE_SIGNATURE_PAGE[] = "Error erasing Validation Signature page";
constexpr char TEXT_WRITE_PAGE[] = "Error Writing Page ";
constexpr char TEXT_CRC_MISMATCH[] = "CRC Mismatch on Page ";
constexpr char TEXT_WRITE_SIGNATURE[] = "Error writing Validation Signature";
constexpr char TEXT_CLEAR_KEYS[] = "Error clearing Flash key codes";
constexpr char TEXT_PROGRAMMING_FAILED[] = "Failed to Load File Properly\nPlease Check Settings and Try Again";
// What was found of a box asked again after a lost key clearing.
constexpr char TEXT_NOT_BACK[] = "The programming box did not answer when it was asked again after its restart.";

// The programming sequence: see doc/protocol.md, "Page bootloader".
constexpr std::uint8_t FLASH_KEYS_CLEAR = 0x00;

// Pages above the signature page are never programmed, yet the signature
// would mark the image valid: a file with data there would start cut short.
bool FitsBelowSignaturePage(const CHexImage& image, std::uint32_t signaturePage)
{
    return image.LastUsedPage() <= signaturePage;
}

// The bytes programmed into `page`. On the signature page the bootloader
// writes the signature last, over the page's own bytes, and flash writes
// only clear bits: whatever the file holds there is programmed as erased, so
// the signature always comes out whole. The page's CRC covers the same bytes.
std::array<std::uint8_t, FLASH_PAGE_SIZE> PageToProgram(const CHexImage& image, std::uint32_t page,
                                                        std::uint32_t signaturePage)
{
    std::array<std::uint8_t, FLASH_PAGE_SIZE> bytes;
    std::copy_n(image.m_image.begin() + page * FLASH_PAGE_SIZE, FLASH_PAGE_SIZE, bytes.begin());
    if (page == signaturePage)
        std::fill_n(bytes.begin() + SIGNATURE_OFFSET_IN_PAGE, VALIDATION_SIGNATURE.size(), 0xFF);
    return bytes;
}

} // namespace

bool CBoxUpdate::Fail(const std::string& text)
{
    m_context.port.ShowMessage(text, EMessageIcon::None);
    m_strFailure = text;
    return false;
}

void CBoxUpdate::ShowPageProgress(std::uint32_t page, std::uint32_t signaturePage)
{
    const int percent = int(page * 100 / signaturePage);
    CWindowPort& port = m_context.port;
    port.SetProgressPos(percent);
    port.SetProgressText(std::to_string(percent) + "%");
    port.InvalidateProgress();
}

bool CBoxUpdate::ProgramFlash()
{
    const CHexImage& image = m_context.hexImage;
    const std::uint8_t signaturePage = m_context.link.m_bootInfo.signaturePage;

    if (!m_bootloader.SetFlashKeys(FLASH_KEY0, FLASH_KEY1))
        return Fail(TEXT_SET_KEYS);
    // The image loses its validity first, so a run that breaks off leaves a
    // box that stays in its bootloader.
    m_bFlashTouched = true;
    m_context.link.KeepInBootloader();
    if (!m_bootloader.EraseFlashPage(signaturePage))
        return Fail(TEXT_ERASE_SIGNATURE_PAGE);

    // The signature page is the last one programmed; the image has no page
    // beyond FLASH_PAGE_COUNT - 1 to look at.
    const std::uint32_t lastPage = std::min<std::uint32_t>(signaturePage, FLASH_PAGE_COUNT - 1);
    for (std::uint32_t page = FIRST_APP_PAGE; page <= lastPage; ++page) {
        if (!image.m_pageUsed[page])
            continue;
        const std::array<std::uint8_t, FLASH_PAGE_SIZE> bytes = PageToProgram(image, page, signaturePage);
        std::optional<std::uint16_t> boxCrc;
        if (!m_bootloader.WriteFlashPage(std::uint8_t(page), bytes, boxCrc))
            return Fail(TEXT_WRITE_PAGE + std::to_string(page));
        // A CRC that never arrived confirms nothing, whatever the page holds.
        if (!boxCrc || *boxCrc != Crc16Kermit(bytes.data(), bytes.size()))
            return Fail(TEXT_CRC_MISMATCH + std::to_string(page));
        ShowPageProgress(page, signaturePage);
        m_context.port.ServeEvents();
    }

    if (!m_bootloader.WriteSignature())
        return Fail(TEXT_WRITE_SIGNATURE);
    if (!m_bootloader.SetFlashKeys(FLASH_KEYS_CLEAR, FLASH_KEYS_CLEAR)) {
        m_strFailure = TEXT_CLEAR_KEYS;
        m_bKeysLeftSet = true;
        return false;
    }
    return true;
}

// The image and its signature were taken; only the key clearing was not
// confirmed. The bootloader's closing command resets the box, which clears
// the keys, and its application is asked for before anyone is told that the
// box may not start.
SUpdateOutcome CBoxUpdate::KeysLeftSet()
{
    CWindowPort& port = m_context.port;
    const std::string version = m_context.gate.RestartBox();
    if (version.empty()) {
        Fail(TEXT_CLEAR_KEYS);
        ShowFailure(m_context.link, port, KIND.device,
                    {EUpdateResult::FailedMayHaveChanged, std::string(TEXT_PROGRAMMING_FAILED) + "\n" + TEXT_NOT_BACK},
                    EMessageIcon::None);
        return {EUpdateResult::FailedMayHaveChanged, TEXT_CLEAR_KEYS};
    }
    port.ShowMessage(std::string(TEXT_CLEAR_KEYS) + "\nThe programming box started again with firmware version "
                         + version + ": the image and its signature were taken.",
                     EMessageIcon::None);
    port.SetProgressText(TEXT_LOADED);
    port.InvalidateProgress();
    port.SetVersionText("");
    return {EUpdateResult::Loaded, TEXT_LOADED};
}

SUpdateOutcome CBoxUpdate::DownloadHexImage()
{
    CWindowPort& port = m_context.port;
    if (!ProgramFlash()) {
        if (m_bKeysLeftSet)
            return KeysLeftSet();
        const SUpdateOutcome outcome{
            m_bFlashTouched ? EUpdateResult::FailedMayHaveChanged : EUpdateResult::FailedUnchanged, m_strFailure};
        // The closing box is the second one: it carries the way back.
        ShowFailure(m_context.link, port, KIND.device, {outcome.result, TEXT_PROGRAMMING_FAILED}, EMessageIcon::None);
        return outcome;
    }
    port.SetProgressText(TEXT_LOADED);
    port.InvalidateProgress();
    m_bootloader.SendDone();
    port.SetVersionText("");
    return {EUpdateResult::Loaded, TEXT_LOADED};
}

SUpdateOutcome CBoxUpdate::UpdateFromHexFile()
{
    CWindowPort& port = m_context.port;
    const std::optional<std::string> path = ChooseUpdateFile(port, KIND);
    if (!path)
        return {EUpdateResult::Cancelled, ""};

    m_context.hexImage.m_strHexPath = *path;
    return UpdateFromMemory(ReadFileInMemory(*path));
}

SUpdateOutcome CBoxUpdate::UpdateFromMemory(const SFileInMemory& file)
{
    CWindowPort& port = m_context.port;
    CHexImage& image = m_context.hexImage;
    image.Clear();
    // Every check that needs no box comes before the jump, so a refused file
    // leaves the box running its application. The signature page is checked
    // against what an accepted bootloader reports (in the diagnosis), and
    // again against what the identified one did report, before its first
    // page frame.
    if (const std::optional<SFileProblem> problem = DiagnoseUpdateFile(KIND.kind, file, &image)) {
        Fail(problem->message);
        port.SetVersionText("");
        return {EUpdateResult::Refused, problem->message};
    }
    if (!m_context.gate.ConfirmDevice(KIND.kind)) {
        port.ShowMessage(TEXT_DEVICE_CONNECTION_ERROR, EMessageIcon::Error);
        return {EUpdateResult::Refused, TEXT_DEVICE_CONNECTION_ERROR};
    }
    // A box that did not reach its bootloader, or one whose signature page
    // does not fit the image, has had nothing of its flash touched.
    const char* failure = nullptr;
    if (!m_context.link.JumpToBootloader()) {
        // A box that took the command may come back as its bootloader after
        // the retries gave up: it may no longer start on its own.
        // Off the bus is what it does while it restarts.
        if (m_context.link.JumpTaken())
            return ShowFailure(m_context.link, port, KIND.device,
                               {EUpdateResult::FailedMayHaveChanged, TEXT_JUMP_FAILED}, EMessageIcon::None,
                               EBoxAway::Restarting);
        failure = TEXT_JUMP_FAILED;
    } else if (!FitsBelowSignaturePage(image, m_context.link.m_bootInfo.signaturePage))
        failure = TEXT_HEX_PAGE_NOT_SUPPORTED;
    if (failure != nullptr) {
        Fail(failure);
        port.SetVersionText("");
        return {EUpdateResult::FailedUnchanged, failure};
    }
    const SUpdateOutcome outcome = DownloadHexImage();
    m_context.refreshVersion = 1;
    return outcome;
}

} // namespace quarn
