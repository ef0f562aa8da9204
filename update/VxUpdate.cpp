#include "update/VxUpdate.h"

#include "link/Protocol.h"
#include "update/EscProgress.h"

#include <optional>

namespace quarn {

namespace {

constexpr char VX_FILTER[] = "Update Files (*.vx)|*.vx|All Files (*.*)|*.*|";
constexpr char VX_DEFAULT_EXT[] = "vx";

constexpr char TEXT_READ_FILE_ERROR[] = "Read File Error!";
constexpr char TEXT_ERROR_HANDLE[] = "error handle";
constexpr char TEXT_HANDSHAKE_FAILED[] = "Update Error: TX=CMD_BOOTLOADER, TX Timeover!";
constexpr char TEXT_START_FAILED[] = "Update Error: TX=0x39, RX Error!";
constexpr char TEXT_ERASE_FAILED[] = "Update Error: TX=0x31, TX Timeover!";
constexpr char TEXT_FORMAT_ERROR[] = "Update Error: Update file format error!";
// Follows the percentage reached so far, hence the leading blank.
constexpr char TEXT_TRANSFER_ERROR[] = " Update Error: Data transfer error!";
constexpr char TEXT_RECEIVE_ERROR[] = " Update Error: Data receive error!";
// Kept letter for letter, "numb er" included: the exact text users know.
constexpr char TEXT_COUNT_ERROR[] = "Update Error: transfer bytes numb er error!";

// Budgets in polls of about 1 ms. The ESC's loader may need a while to
// answer the start and a long while to erase its flash; neither command is
// written again while it is awaited.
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

void CVxUpdate::UpdateFromVxFile()
{
    const std::optional<std::string> path = m_port.ChooseFile(VX_FILTER, VX_DEFAULT_EXT);
    if (!path)
        return;

    // The whole file is checked before the box is asked for anything, so a
    // bad file never leaves the ESC erased and half written.
    const SVxFileCheck check = CheckVxFile(*path);
    if (check.result == EVxFileCheck::Unreadable) {
        m_port.ShowMessage(TEXT_READ_FILE_ERROR, EMessageIcon::Error);
        return;
    }
    // An empty file has nothing to load, yet the update would erase the ESC
    // and call that a success: it is refused like a bad one.
    if (check.result == EVxFileCheck::BadFormat || check.total == 0) {
        m_port.ShowMessage(TEXT_FORMAT_ERROR, EMessageIcon::None);
        return;
    }
    if (!m_link.IsOpen()) {
        m_port.ShowMessage(TEXT_ERROR_HANDLE, EMessageIcon::None);
        return;
    }

    switch (Load(*path, check.total)) {
    case ELoad::Loaded:
        m_port.SetProgressText(ESC_LOADED_TEXT);
        m_port.InvalidateProgress();
        // The ESC now runs other firmware: the next probe reads its version anew.
        m_context.refreshVersion = 1;
        break;
    case ELoad::Failed:
        m_port.ShowMessage(m_strError, EMessageIcon::None);
        break;
    case ELoad::Unreadable:
        m_port.ShowMessage(TEXT_READ_FILE_ERROR, EMessageIcon::Error);
        return;
    }
    m_port.SetVersionText("");
}

CVxUpdate::ELoad CVxUpdate::Load(const std::string& path, std::int64_t total)
{
    // total > 0: an empty file was refused before.
    if (!m_link.HandshakeEsc())
        return Fail(TEXT_HANDSHAKE_FAILED);
    if (!StartLoader())
        return Fail(TEXT_START_FAILED);
    if (!EraseEscFlash())
        return Fail(TEXT_ERASE_FAILED);

    CVxLineReader reader;
    if (!reader.Open(path))
        return ELoad::Unreadable;
    std::int64_t sent = 0;
    std::string line;
    while (reader.ReadLine(line)) {
        // The file was checked, but it may have changed since.
        if (!m_frame.Decode(line))
            return Fail(TEXT_FORMAT_ERROR);
        if (!m_link.WriteAll(m_frame.Data(), m_frame.Size()))
            return Fail(m_strPercent + TEXT_TRANSFER_ERROR);
        if (!m_link.WaitReply(1, FRAME_TRIES) || m_link.m_rxBuf[0] != REPLY_ACK)
            return Fail(TEXT_RECEIVE_ERROR);
        sent += m_frame.Size();
        m_strPercent = ShowEscProgress(m_port, std::uint64_t(sent * 100 / total + 1));
    }
    if (reader.Failed())
        return ELoad::Unreadable;
    if (sent != total)
        return Fail(TEXT_COUNT_ERROR);
    return ELoad::Loaded;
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

CVxUpdate::ELoad CVxUpdate::Fail(std::string text)
{
    m_strError = std::move(text);
    return ELoad::Failed;
}

} // namespace quarn
