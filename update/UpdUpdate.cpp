#include "update/UpdUpdate.h"

#include "link/Protocol.h"
#include "update/EscProgress.h"
#include "update/UpdFile.h"

#include <array>
#include <optional>

namespace quarn {

namespace {

constexpr char UPD_FILTER[] = "Hex Files (*.upd)|*.upd|All Files (*.*)|*.*|";
constexpr char UPD_DEFAULT_EXT[] = "hex";

constexpr char TEXT_OPEN_FAILED[] = "Failed to read file!";
constexpr char TEXT_INVALID_FILE[] = "Invalid update file!";
constexpr char TEXT_HANDSHAKE_FAILED[] = "Jump to Bootloader failed!";
constexpr char TEXT_START_FAILED[] = "Update Error: TX=0x39, TX Timeover!";
constexpr char TEXT_ERASE_NOT_SENT[] = "Update Error: TX=0x31, TX Timeover!";
constexpr char TEXT_ERASE_TIMEOUT[] = "Receiving erased Flash complete return message timed out!";
constexpr char TEXT_COUNT_ERROR[] = "Update Error: transfer bytes number error!";
constexpr char TEXT_TRANSFER_ERROR[] = "Update Error: Data transfer error!";
constexpr char TEXT_NO_REPLY[] = "No return message received!";
constexpr char TEXT_FRAME_ERROR[] = "Data frame error\xEF\xBC\x81~"; // full-width '!' (U+FF01)

// Budgets in polls of about 1 ms; nothing is retried.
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

void CUpdUpdate::UpdateFromUpdFile()
{
    const std::optional<std::string> path = m_port.ChooseFile(UPD_FILTER, UPD_DEFAULT_EXT);
    if (!path)
        return;

    CUpdFile file;
    if (!file.Open(*path))
        return Refuse(TEXT_OPEN_FAILED);
    const std::uint64_t size = file.Length();
    if (size == 0 || size % UPD_RECORD_SIZE != 0)
        return Refuse(TEXT_INVALID_FILE);
    if (!m_link.HandshakeEsc())
        return Refuse(TEXT_HANDSHAKE_FAILED);

    if (Load(file, size)) {
        m_port.SetProgressText(ESC_LOADED_TEXT);
        m_port.InvalidateProgress();
        // The ESC now runs other firmware: the next probe reads its version anew.
        m_context.refreshVersion = 1;
    } else {
        m_port.ShowMessage(m_strError, EMessageIcon::None);
    }
    m_port.SetVersionText("");
}

bool CUpdUpdate::Load(CUpdFile& file, std::uint64_t size)
{
    if (!m_link.WriteByte(CMD_START_UPDATE) || !m_link.WaitReply(1, START_TRIES) || m_link.m_rxBuf[0] != REPLY_READY)
        return Fail(TEXT_START_FAILED);
    if (!m_link.WriteByte(CMD_ERASE_FLASH))
        return Fail(TEXT_ERASE_NOT_SENT);
    if (!m_link.WaitReply(1, ERASE_TRIES) || m_link.m_rxBuf[0] != REPLY_ACK)
        return Fail(TEXT_ERASE_TIMEOUT);

    std::array<std::uint8_t, UPD_RECORD_SIZE> record{};
    std::size_t count = file.Read(record.data(), record.size());
    if (count == 0)
        return Fail(TEXT_COUNT_ERROR);
    std::uint64_t sent = 0;
    while (count > 0) {
        // A record cut short means the file shrank during the run; the rest of
        // the buffer is the previous record, which must not reach the ESC again.
        if (count != record.size())
            return Fail(TEXT_COUNT_ERROR);
        if (!m_link.WriteAll(record.data(), std::uint32_t(record.size())))
            return Fail(TEXT_TRANSFER_ERROR);
        if (!m_link.WaitReply(1, RECORD_TRIES))
            return Fail(TEXT_NO_REPLY);
        if (m_link.m_rxBuf[0] != REPLY_ACK)
            return Fail(TEXT_FRAME_ERROR);
        sent += record.size();
        ShowEscProgress(m_port, sent * 100 / size);
        count = file.Read(record.data(), record.size());
    }
    if (sent != size)
        return Fail(TEXT_COUNT_ERROR);
    return true;
}

bool CUpdUpdate::Fail(std::string text)
{
    m_strError = std::move(text);
    return false;
}

void CUpdUpdate::Refuse(const char* text)
{
    m_port.ShowMessage(text, EMessageIcon::Error);
    m_port.SetVersionText("");
}

} // namespace quarn
