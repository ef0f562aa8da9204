// The ESC behind the box: its loader, entered by the bootloader handshake,
// answers the start command, erases only after an answered start, and then
// stores every well-formed vx frame or upd record it is sent. A frame or
// record it cannot take whole (no frame mark, a record of the wrong length)
// gets no answer and changes nothing.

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
            m_escState = EEscState::Receiving;
            Reply({REPLY_ACK}, std::uint64_t(m_config.escEraseMs) * 1000);
            return true;
        }
        return false;
    case EEscState::Receiving:
        if (single && IsMonitorCommand(bytes[0])) {
            m_escState = EEscState::Application;
            return false;
        }
        break;
    }
    const bool wellFormed = EscUsesRecords() ? bytes.size() == UPD_RECORD_SIZE : bytes[0] == FRAME_MARK;
    if (!wellFormed)
        return true;
    m_escFlash.push_back(bytes);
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

} // namespace quarn
