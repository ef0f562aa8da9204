// The box's page bootloader: a byte stream cut into frames by their first
// byte, flash that erases to 0xFF and whose writes only clear bits, a CRC
// after each page, and the validation signature that decides whether the
// box starts its application after CMD_DONE.

#include "emulator/EmulatedBox.h"

#include "update/Crc16Kermit.h"

#include <algorithm>

namespace quarn {

namespace {

constexpr std::uint8_t PAGE_ACK_REFUSED = 0x01;

// Length of the frame that starts with `command`; 0 for a byte the
// bootloader does not know, which it drops.
std::size_t FrameLength(std::uint8_t command)
{
    switch (command) {
    case CMD_IDENTIFY:
        return 1;
    case CMD_SET_PAGE:
        return 2;
    case CMD_ERASE_PAGE:
        return 1;
    case CMD_WRITE_HALF_PAGE:
        return 2 + FLASH_HALF_PAGE;
    case CMD_DONE:
        return 1;
    case CMD_SET_FLASH_KEYS:
        return 3;
    case CMD_WRITE_SIGNATURE:
        return 3;
    default:
        return 0;
    }
}

constexpr std::size_t SIGNATURE_ADDRESS = BOOTLOADER_SIGNATURE_PAGE * FLASH_PAGE_SIZE + SIGNATURE_OFFSET_IN_PAGE;

} // namespace

bool CEmulatedBox::FlashWritable() const
{
    return m_flashKeys[0] == FLASH_KEY0 && m_flashKeys[1] == FLASH_KEY1 && m_nSelectedPage >= FIRST_APP_PAGE
        && m_nSelectedPage < FLASH_PAGE_COUNT;
}

bool CEmulatedBox::SignatureValidLocked() const
{
    return std::equal(VALIDATION_SIGNATURE.begin(), VALIDATION_SIGNATURE.end(), m_flash.begin() + SIGNATURE_ADDRESS);
}

void CEmulatedBox::BootloaderReceive(const std::vector<std::uint8_t>& bytes)
{
    // The bootloader parses each USB transfer on its own: a frame never spans
    // two host writes. The host sends every frame in one write, so a frame
    // cut short by its write is a broken frame; it is dropped without an
    // answer instead of being completed by the next command's bytes.
    std::size_t at = 0;
    const std::uint64_t generation = m_nGeneration;
    while (at < bytes.size() && generation == m_nGeneration) { // CMD_DONE resets the box
        const std::size_t length = FrameLength(bytes[at]);
        if (length == 0) {
            ++at;
            continue;
        }
        if (bytes.size() - at < length)
            return;
        BootloaderFrame(
            std::vector<std::uint8_t>(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + length)));
        at += length;
    }
}

void CEmulatedBox::BootloaderFrame(const std::vector<std::uint8_t>& frame)
{
    const std::uint64_t latency = m_config.replyLatencyMicros;
    const bool keysSet = m_flashKeys[0] == FLASH_KEY0 && m_flashKeys[1] == FLASH_KEY1;
    const std::size_t pageStart = std::size_t(m_nSelectedPage) * FLASH_PAGE_SIZE;
    switch (frame[0]) {
    case CMD_IDENTIFY:
        Reply({m_config.identifyReply.begin(), m_config.identifyReply.end()}, latency);
        break;
    case CMD_SET_PAGE:
        m_nSelectedPage = frame[1];
        Reply({PAGE_ACK_OK}, latency);
        break;
    case CMD_ERASE_PAGE:
        if (!FlashWritable()) {
            Reply({PAGE_ACK_REFUSED}, latency);
            break;
        }
        std::fill_n(m_flash.begin() + pageStart, FLASH_PAGE_SIZE, 0xFF);
        Reply({PAGE_ACK_OK}, latency);
        break;
    case CMD_WRITE_HALF_PAGE: {
        const std::uint8_t half = frame[1];
        if (!FlashWritable() || half >= 2) {
            Reply({PAGE_ACK_REFUSED, PAGE_ACK_REFUSED}, latency);
            break;
        }
        // NOR flash: programming can only clear bits.
        std::uint8_t* target = m_flash.data() + pageStart + half * FLASH_HALF_PAGE;
        for (std::size_t i = 0; i < FLASH_HALF_PAGE; ++i)
            target[i] &= frame[2 + i];
        m_writtenPages.insert(m_nSelectedPage);
        std::vector<std::uint8_t> answer = {PAGE_ACK_OK, PAGE_ACK_OK};
        if (half == 1) {
            std::uint16_t crc = Crc16Kermit(m_flash.data() + pageStart, FLASH_PAGE_SIZE);
            if (m_writeFaults.corruptCrc)
                crc ^= 0x00FF;
            answer.push_back(std::uint8_t(crc >> 8));
            answer.push_back(std::uint8_t(crc & 0xFF));
        }
        Reply(std::move(answer), latency);
        break;
    }
    case CMD_SET_FLASH_KEYS:
        m_flashKeys = {frame[1], frame[2]};
        Reply({PAGE_ACK_OK}, latency);
        break;
    case CMD_WRITE_SIGNATURE:
        if (!keysSet) {
            Reply({PAGE_ACK_REFUSED}, latency);
            break;
        }
        m_flash[SIGNATURE_ADDRESS] &= frame[1];
        m_flash[SIGNATURE_ADDRESS + 1] &= frame[2];
        // The bootloader reads the signature back: bits that flash could not
        // set leave other bytes than asked, and that is refused.
        Reply({m_flash[SIGNATURE_ADDRESS] == frame[1] && m_flash[SIGNATURE_ADDRESS + 1] == frame[2] ? PAGE_ACK_OK
                                                                                                    : PAGE_ACK_REFUSED},
              latency);
        break;
    case CMD_DONE:
        ResetBox(!SignatureValidLocked(), m_config.restartMs);
        break;
    }
}

bool CEmulatedBox::InBootloader()
{
    std::lock_guard lock(m_mutex);
    return m_bBootloader;
}

std::vector<std::uint8_t> CEmulatedBox::BoxFlash()
{
    std::lock_guard lock(m_mutex);
    return m_flash;
}

std::vector<std::uint32_t> CEmulatedBox::WrittenPages()
{
    std::lock_guard lock(m_mutex);
    return {m_writtenPages.begin(), m_writtenPages.end()};
}

void CEmulatedBox::SetBoxFlash(const std::vector<std::uint8_t>& flash)
{
    std::lock_guard lock(m_mutex);
    m_flash = flash;
    m_flash.resize(FLASH_IMAGE_SIZE, 0xFF);
}

bool CEmulatedBox::BoxSignatureValid()
{
    std::lock_guard lock(m_mutex);
    return SignatureValidLocked();
}

} // namespace quarn
