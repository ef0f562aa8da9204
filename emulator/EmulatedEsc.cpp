// The ESC behind the box. Its loader, entered by the bootloader handshake,
// answers the start command, erases only after an answered start, and then
// stores every frame or record that it can take whole:
// - a vx frame, by default, is FRAME_MARK and one Intel HEX record in binary
//   (count, address, type, data, checksum): taken when it is as long as its
//   count says and its checksum is right; the end-of-file record completes
//   the image and the loader takes nothing after it. The file's lines have
//   Intel HEX's text form, which is why we take the loader to read them so;
//   with EEscLoader::Any it takes every frame instead;
// - a upd record is exactly UPD_RECORD_SIZE bytes; the record of 0xFF bytes
//   only ends the image.
// A frame or record that it does not take gets no answer and changes
// nothing. The ESC's application starts only over a complete image: after
// the erase, the last frame or record it took must be the end one. Until then
// the ESC stays in its loader, answers only the loader's bytes (the handshake
// and the info query), and is reached through REPAIR MODE. A loader that is
// not receiving gives the line back on the box version query or the ESC
// probe, the host's signs that it has gone back to the box and the
// application: the ESC restarts, so an ESC whose image is complete (a
// repaired one) runs its application again.

#include "emulator/EmulatedBox.h"

#include "emulator/UpdateFileWriter.h"

#include <algorithm>

namespace quarn {

namespace {

// The loader gives the line back to the box on any of these single bytes.
bool IsMonitorCommand(std::uint8_t byte)
{
    return byte == CMD_BOX_VERSION || byte == CMD_ESC_PROBE || byte == CMD_BOOTLOADER || byte == CMD_ESC_INFO;
}

bool ProtocolIs(const std::vector<std::uint8_t>& info, const std::array<std::uint8_t, 3>& protocol)
{
    return info.size() >= 7 && std::equal(protocol.begin(), protocol.end(), info.begin() + 4);
}

// The mark, then count, address (2 bytes), type and checksum around the data.
constexpr std::size_t RECORD_FRAME_OVERHEAD = 6;
constexpr std::size_t RECORD_FRAME_TYPE = 4;

// What the record model finds wrong with a frame; nothing for a good record.
std::optional<EFrameRefusal> CheckRecordFrame(const std::vector<std::uint8_t>& frame)
{
    if (frame.size() < RECORD_FRAME_OVERHEAD || frame[0] != FRAME_MARK
        || frame.size() != RECORD_FRAME_OVERHEAD + frame[1])
        return EFrameRefusal::Length;
    std::uint8_t sum = 0;
    for (std::size_t i = 1; i < frame.size(); ++i)
        sum = std::uint8_t(sum + frame[i]);
    if (sum != 0)
        return EFrameRefusal::Checksum;
    return std::nullopt;
}

bool IsUpdEndRecord(const std::vector<std::uint8_t>& record)
{
    return std::all_of(record.begin(), record.end(), [](std::uint8_t byte) { return byte == 0xFF; });
}

} // namespace

SEmulatedBoxConfig RecordEscConfig(const std::array<std::uint8_t, 3>& protocol)
{
    SEmulatedBoxConfig config;
    config.escInfo = {0x01, 0x02, 0x03, 0x04, protocol[0], protocol[1], protocol[2], 0x00};
    return config;
}

bool CEmulatedBox::EscUsesRecords() const
{
    return ProtocolIs(m_config.escInfo, ESC_PROTOCOL_UPD0) || ProtocolIs(m_config.escInfo, ESC_PROTOCOL_UPD1);
}

bool CEmulatedBox::EscApplicationRuns() const
{
    return m_config.escAttached && m_bEscImageComplete && m_escState == EEscState::Application;
}

void CEmulatedBox::EscRestart()
{
    m_escState = m_bEscImageComplete ? EEscState::Application : EEscState::Loader;
    m_bEscStarted = false;
}

void CEmulatedBox::SwapEsc(std::uint32_t awayMs)
{
    std::lock_guard lock(m_mutex);
    m_config.escAttached = false;
    m_nEscSwapDue = m_clock.NowMicros() + std::uint64_t(awayMs) * 1000;
}

void CEmulatedBox::TakeSwappedEsc()
{
    if (!m_nEscSwapDue || m_clock.NowMicros() < *m_nEscSwapDue)
        return;
    m_nEscSwapDue.reset();
    if (m_config.escInfo.size() > 3)
        ++m_config.escInfo[3];
    m_config.escAttached = true;
    m_bEscImageComplete = m_config.escImageComplete;
    m_bEscErased = false;
    m_escFlash.clear();
    m_nEscFrames = 0;
    m_escRefusal.reset();
    EscRestart();
}

bool CEmulatedBox::EscReceive(const std::vector<std::uint8_t>& bytes)
{
    TakeSwappedEsc();
    if (!m_config.escAttached)
        m_escState = EEscState::Application;
    const std::uint64_t latency = m_config.replyLatencyMicros;
    const bool single = bytes.size() == 1;
    switch (m_escState) {
    case EEscState::Application:
        return false;
    case EEscState::Loader:
        if (single && bytes[0] == CMD_START_UPDATE) {
            m_bEscStarted = true;
            Reply({REPLY_READY}, latency);
            return true;
        }
        if (single && bytes[0] == CMD_ERASE_FLASH) {
            if (!m_bEscStarted)
                return true; // the loader erases only once it was started
            m_escFlash.clear();
            m_nEscFrames = 0;
            m_escRefusal.reset();
            m_bEscErased = true;
            m_bEscImageComplete = false;
            m_escState = EEscState::Receiving;
            Reply({REPLY_ACK}, std::uint64_t(m_config.escEraseMs) * 1000);
            return true;
        }
        if (single && (bytes[0] == CMD_BOX_VERSION || bytes[0] == CMD_ESC_PROBE))
            EscRestart();
        return false;
    case EEscState::Receiving:
        if (single && IsMonitorCommand(bytes[0])) {
            // The loader hands over to the application, which starts only
            // over a complete image.
            EscRestart();
            return false;
        }
        break;
    }
    if (EscUsesRecords())
        EscTakeUpdRecord(bytes);
    else
        EscTakeVxFrame(bytes);
    return true;
}

void CEmulatedBox::EscTakeVxFrame(const std::vector<std::uint8_t>& frame)
{
    ++m_nEscFrames;
    const bool any = m_config.escLoader == EEscLoader::Any;
    std::optional<EFrameRefusal> refusal;
    if (any)
        refusal = frame[0] == FRAME_MARK ? std::nullopt : std::optional(EFrameRefusal::Length);
    else if (m_bEscImageComplete)
        refusal = EFrameRefusal::AfterEnd;
    else
        refusal = CheckRecordFrame(frame);
    if (refusal) {
        // A frame cut short on the way is the link's fault, not the file's.
        if (!m_bCutShort && !m_escRefusal)
            m_escRefusal = SFrameRefusal{m_nEscFrames, *refusal};
        return;
    }
    m_escFlash.push_back(frame);
    m_bEscImageComplete = any || frame[RECORD_FRAME_TYPE] == HEX_RECORD_END;
    Reply({REPLY_ACK}, m_config.replyLatencyMicros);
}

void CEmulatedBox::EscTakeUpdRecord(const std::vector<std::uint8_t>& record)
{
    if (record.size() != UPD_RECORD_SIZE)
        return;
    m_escFlash.push_back(record);
    m_bEscImageComplete = IsUpdEndRecord(record);
    Reply({REPLY_ACK}, m_config.replyLatencyMicros);
}

std::vector<std::vector<std::uint8_t>> CEmulatedBox::EscFlash()
{
    std::lock_guard lock(m_mutex);
    return m_escFlash;
}

bool CEmulatedBox::EscErased()
{
    std::lock_guard lock(m_mutex);
    return m_bEscErased;
}

bool CEmulatedBox::EscImageComplete()
{
    std::lock_guard lock(m_mutex);
    return m_bEscImageComplete;
}

std::optional<SFrameRefusal> CEmulatedBox::EscRefusal()
{
    std::lock_guard lock(m_mutex);
    return m_escRefusal;
}

} // namespace quarn
