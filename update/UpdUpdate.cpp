/*
 * Carries an ESC update from the chosen file to the last acknowledged record. UpdateFromMemory
 * diagnoses the bytes, confirms the device and makes the handshake, in that order, before Load
 * sends start, erase and the records. Load shows no failure itself: the result it returns tells
 * ShowFailure whether the ESC may have changed, and so whether the message needs a way back.
 */
#include "update/UpdUpdate.h"

#include "link/Protocol.h"
#include "update/EscProgress.h"
#include "update/FileDiagnosis.h"
#include "update/UpdateFailure.h"
#include "update/UpdateKind.h"

#include <optional>

namespace quarn {

namespace {

constexpr const SUpdateKind& KIND = UpdateKindOf(EUpdateKind::Upd);

constexpr char TEXT_HANDSHAKE_FAILED[] = "Jump to Bootloader failed!";
constexpr char TEXT_START_FAILED[] = "Update Error: TX=0x39, TX Timeover!";
constexpr char TEXT_ERASE_NOT_SENT[] = "Update Error: TX=0x31, TX Timeover!";
constexpr char TEXT_ERASE_TIMEOUT[] = "Receiving erased Flash complete return message timed out!";
constexpr char TEXT_TRANSFER_ERROR[] = "Update Error: Data transfer error!";
constexpr char TEXT_NO_REPLY[] = "No return message received!";
constexpr char TEXT_FRAME_ERROR[] = "Data frame error\xEF\xBC\x81~"; // full-width '!' (U+FF01)

// Budgets in polls of about 1 ms; nothing is retried. See doc/protocol.md,
// "ESC loader".
constexpr std::uint32_t START_TRIES = 100;
constexpr std::uint32_t ERASE_TRIES = 3000;
constexpr std::uint32_t RECORD_TRIES = 2000;

} // namespace

CUpdUpdate::CUpdUpdate(const SUpdateContext& context)
    : m_context(context)
    , m_link(context.link)
    , m_port(context.port)
{
}

SUpdateOutcome CUpdUpdate::UpdateFromUpdFile()
{
    const std::optional<std::string> path = ChooseUpdateFile(m_port, KIND);
    if (!path)
        return {EUpdateResult::Cancelled, ""};

    // A failed read is not tested here; it travels on in the file's result field to the diagnosis.
    return UpdateFromMemory(ReadFileInMemory(*path));
}

SUpdateOutcome CUpdUpdate::UpdateFromMemory(const SFileInMemory& file)
{
    if (const std::optional<SFileProblem> problem = DiagnoseUpdateFile(KIND.kind, file))
        return Refuse(problem->message);
    // Asked after the file check, so the answer is fresh when the handshake follows. Unlike
    // Refuse, this branch leaves the version text alone.
    if (!m_context.gate.ConfirmDevice(KIND.kind)) {
        m_port.ShowMessage(TEXT_DEVICE_CONNECTION_ERROR, EMessageIcon::Error);
        return {EUpdateResult::Refused, TEXT_DEVICE_CONNECTION_ERROR};
    }
    if (!m_link.HandshakeEsc())
        return ShowFailure(m_link, m_port, KIND.device, {EUpdateResult::FailedUnchanged, TEXT_HANDSHAKE_FAILED},
                           EMessageIcon::Error);

    const SUpdateOutcome outcome = Load(file.bytes);
    if (outcome.result != EUpdateResult::Loaded)
        return ShowFailure(m_link, m_port, KIND.device, outcome, EMessageIcon::None);
    m_port.SetProgressText(TEXT_LOADED);
    m_port.InvalidateProgress();
    // The ESC now runs other firmware: the next probe reads its version anew.
    m_context.refreshVersion = 1;
    m_port.SetVersionText("");
    return outcome;
}

SUpdateOutcome CUpdUpdate::Load(std::span<const std::uint8_t> records)
{
    // The order of the tests matters: m_rxBuf[0] is looked at only after WaitReply has reported a
    // byte.
    if (!m_link.WriteByte(CMD_START_UPDATE) || !m_link.WaitReply(1, START_TRIES) || m_link.m_rxBuf[0] != REPLY_READY)
        return {EUpdateResult::FailedUnchanged, TEXT_START_FAILED};
    // From the erase command on, the ESC may be left without its firmware.
    if (!m_link.WriteByte(CMD_ERASE_FLASH))
        return {EUpdateResult::FailedMayHaveChanged, TEXT_ERASE_NOT_SENT};
    // Silence for about 3 seconds and a reply other than REPLY_ACK end the same way, with the same
    // text.
    if (!m_link.WaitReply(1, ERASE_TRIES) || m_link.m_rxBuf[0] != REPLY_ACK)
        return {EUpdateResult::FailedMayHaveChanged, TEXT_ERASE_TIMEOUT};

    const std::uint64_t size = records.size();
    for (std::uint64_t sent = 0; sent < size;) {
        // Each write takes a full record, so the size must be a multiple of UPD_RECORD_SIZE; with
        // a remainder the last write would read past the span.
        if (!m_link.WriteAll(records.data() + sent, UPD_RECORD_SIZE))
            return {EUpdateResult::FailedMayHaveChanged, TEXT_TRANSFER_ERROR};
        if (!m_link.WaitReply(1, RECORD_TRIES))
            return {EUpdateResult::FailedMayHaveChanged, TEXT_NO_REPLY};
        if (m_link.m_rxBuf[0] != REPLY_ACK)
            return {EUpdateResult::FailedMayHaveChanged, TEXT_FRAME_ERROR};
        sent += UPD_RECORD_SIZE;
        // Progress counts acknowledged bytes only: with ten 24-byte records, the third
        // acknowledgement gives 72 * 100 / 240 = 30. The size cannot be 0 inside the loop.
        ShowEscProgress(m_port, sent * 100 / size);
    }
    return {EUpdateResult::Loaded, TEXT_LOADED};
}

SUpdateOutcome CUpdUpdate::Refuse(const char* text)
{
    m_port.ShowMessage(text, EMessageIcon::Error);
    m_port.SetVersionText("");
    return {EUpdateResult::Refused, text};
}

} // namespace quarn
