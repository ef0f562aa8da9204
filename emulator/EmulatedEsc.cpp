// The ESC behind the box. Its loader, entered by the bootloader handshake,
// answers the start command, erases only after an answered start, and then
// stores every frame or record that it can take whole. The loader's own
// image format:
// - a vx frame is FRAME_MARK, a count byte n and then exactly n bytes; the
//   frame with n = 0 (the line ":00") ends the image;
// - a upd record is exactly UPD_RECORD_SIZE bytes; the record of 0xFF bytes
//   only ends the image.
// A frame or record that is cut short, too long or lacks its count gets no
// answer and changes nothing. The ESC's application starts only over a
// complete image: after the erase, the last frame or record it took must be
// the end one. Until then the ESC stays in its loader, answers only the
// loader's bytes (the handshake and the info query), and is reached through
// REPAIR MODE. A loader that is not receiving gives the line back on the box
// version query or the ESC probe, the host's signs that it has gone back to
// the box and the application: the ESC restarts, so an ESC whose image is
// complete (a repaired one) runs its application again.

#include "emulator/EmulatedBox.h"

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

bool WholeVxFrame(const std::vector<std::uint8_t>& frame)
{
    return frame.size() >= 2 && frame[0] == FRAME_MARK && frame[1] == frame.size() - 2;
}

bool IsVxEndFrame(const std::vector<std::uint8_t>& frame) { return frame.size() == 2; }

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

bool CEmulatedBox::EscReceive(const std::vector<std::uint8_t>& bytes)
{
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
    const bool records = EscUsesRecords();
    const bool whole = records ? bytes.size() == UPD_RECORD_SIZE : WholeVxFrame(bytes);
    if (!whole)
        return true;
    m_escFlash.push_back(bytes);
    m_bEscImageComplete = records ? IsUpdEndRecord(bytes) : IsVxEndFrame(bytes);
    Reply({REPLY_ACK}, latency);
    return true;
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

} // namespace quarn
