#include "update/VxUpdate.h"

#include "link/Protocol.h"
#include "update/EscProgress.h"
#include "update/FileDiagnosis.h"
#include "update/UpdateFailure.h"
#include "update/UpdateKind.h"

#include <optional>

namespace quarn {

namespace {

constexpr const SUpdateKind& KIND = UpdateKindOf(EUpdateKind::Vx);

constexpr char TEXT_HANDSHAKE_FAILED[] = "Update Error: TX=CMD_BOOTLOADER, TX Timeover!";
constexpr char TEXT_START_FAILED[] = "Update Error: TX=0x39, RX Error!";
constexpr char TEXT_ERASE_FAILED[] = "Update Error: TX=0x31, TX Timeover!";
// Follows the percentage reached so far, hence the leading blank.
constexpr char TEXT_TRANSFER_ERROR[] = " Update Error: Data transfer error!";
constexpr char TEXT_RECEIVE_ERROR[] = " Update Error: Data receive error!";

// Budgets in polls of about 1 ms. The ESC's loader may need a while to
// answer the start and a long while to erase its flash; neither command is
// written again while it is awaited. See doc/protocol.md, "ESC loader".
constexpr std::uint32_t START_WAITS = 10;
constexpr std::uint32_t START_TRIES = 100;
constexpr std::uint32_t ERASE_WAITS = 10;
constexpr std::uint32_t ERASE_TRIES = 3000;
constexpr std::uint32_t FRAME_TRIES = 500;

} // namespace

CVxUpdate::CVxUpdate(const SUpdateContext& context)
    : m_context(context)
    , m_link(context.link)
    , m_port(context.port)
{
}

SUpdateOutcome CVxUpdate::UpdateFromVxFile()
{
    const std::optional<std::string> path = ChooseUpdateFile(m_port, KIND);
    if (!path)
        return {EUpdateResult::Cancelled, ""};

    return UpdateFromMemory(ReadFileInMemory(*path));
}

SUpdateOutcome CVxUpdate::UpdateFromMemory(const SFileInMemory& file)
{
    if (const std::optional<SFileProblem> problem = DiagnoseUpdateFile(KIND.kind, file))
        return Refuse(problem->message, problem->icon);
    const SVxFileCheck check = CheckVxText(file.bytes);
    if (!m_link.IsOpen())
        return Refuse(TEXT_ERROR_HANDLE, EMessageIcon::None);
    if (!m_context.gate.ConfirmDevice(KIND.kind))
        return Refuse(TEXT_DEVICE_CONNECTION_ERROR, EMessageIcon::Error);

    const SUpdateOutcome outcome = Load(file.bytes, check.total);
    if (outcome.result != EUpdateResult::Loaded)
        return ShowFailure(m_link, m_port, KIND.device, outcome, EMessageIcon::None);
    m_port.SetProgressText(TEXT_LOADED);
    m_port.InvalidateProgress();
    // The ESC now runs other firmware: the next probe reads its version anew.
    m_context.refreshVersion = 1;
    m_port.SetVersionText("");
    return outcome;
}

SUpdateOutcome CVxUpdate::Load(std::span<const std::uint8_t> text, std::int64_t total)
{
    if (!m_link.HandshakeEsc())
        return {EUpdateResult::FailedUnchanged, TEXT_HANDSHAKE_FAILED};
    if (!StartLoader())
        return {EUpdateResult::FailedUnchanged, TEXT_START_FAILED};
    // From the erase command on, the ESC may be left without its firmware.
    if (!EraseEscFlash())
        return {EUpdateResult::FailedMayHaveChanged, TEXT_ERASE_FAILED};

    CVxLines lines(text);
    std::int64_t sent = 0;
    std::string_view line;
    while (lines.Next(line)) {
        // Every line of `text` was decoded once already.
        m_frame.Decode(line);
        if (!m_link.WriteAll(m_frame.Data(), m_frame.Size()))
            return {EUpdateResult::FailedMayHaveChanged, m_strPercent + TEXT_TRANSFER_ERROR};
        if (!m_link.WaitReply(1, FRAME_TRIES) || m_link.m_rxBuf[0] != REPLY_ACK)
            return {EUpdateResult::FailedMayHaveChanged, TEXT_RECEIVE_ERROR};
        sent += m_frame.Size();
        m_strPercent = ShowEscProgress(m_port, std::uint64_t(sent * 100 / total + 1));
    }
    return {EUpdateResult::Loaded, TEXT_LOADED};
}

bool CVxUpdate::StartLoader()
{
    if (!m_link.WriteByte(CMD_START_UPDATE))
        return false;
    for (std::uint32_t wait = 0; wait < START_WAITS; ++wait)
        if (m_link.WaitReply(1, START_TRIES) && m_link.m_rxBuf[0] == REPLY_READY)
            return true;
    return false;
}

bool CVxUpdate::EraseEscFlash()
{
    if (!m_link.WriteByte(CMD_ERASE_FLASH))
        return false;
    // Judged by the first byte in the buffer: it held REPLY_READY before, so
    // only an answer to the erase can make it REPLY_ACK.
    for (std::uint32_t wait = 0; wait < ERASE_WAITS; ++wait) {
        m_link.WaitReply(1, ERASE_TRIES);
        if (m_link.m_rxBuf[0] == REPLY_ACK)
            return true;
    }
    return false;
}

SUpdateOutcome CVxUpdate::Refuse(const char* text, EMessageIcon icon)
{
    m_port.ShowMessage(text, icon);
    return {EUpdateResult::Refused, text};
}

} // namespace quarn
