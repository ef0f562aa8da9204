// The emulated box's writes with the faults armed for them, and the box's
// application firmware. The bus with its handles and receive queue lives in
// EmulatedBoxUsb.cpp, the page bootloader and the ESC behind the box in
// EmulatedBootloader.cpp and EmulatedEsc.cpp.

#include "emulator/EmulatedBox.h"

#include <algorithm>

namespace quarn {

CEmulatedBox::CEmulatedBox(CClock& clock, SEmulatedBoxConfig config)
    : m_clock(clock)
    , m_config(std::move(config))
    , m_flash(FLASH_IMAGE_SIZE, 0xFF)
{
    SEmulatedDevice box;
    box.isBox = true;
    box.busPath = "1-1";
    m_devices.push_back(box);
    m_bBootloader = m_config.startInBootloader;
    m_bEscImageComplete = m_config.escImageComplete;
    EscRestart();
    // A box delivered with working firmware carries the validation signature,
    // so its bootloader starts the application.
    if (!m_config.startInBootloader)
        std::copy(VALIDATION_SIGNATURE.begin(), VALIDATION_SIGNATURE.end(),
                  m_flash.begin() + BOOTLOADER_SIGNATURE_PAGE * FLASH_PAGE_SIZE + SIGNATURE_OFFSET_IN_PAGE);
}

CEmulatedBox::SWriteFaults CEmulatedBox::FaultsOfWrite(std::uint64_t index) const
{
    SWriteFaults faults;
    for (const SFault& fault : m_faults) {
        if (fault.atWrite != index)
            continue;
        switch (fault.kind) {
        case EFault::NoReply:
            faults.noReply = true;
            break;
        case EFault::ReplyByte:
            faults.replyByte = fault.byte;
            break;
        case EFault::WriteError:
            faults.writeError = true;
            break;
        case EFault::ShortWrite:
            faults.shortWrite = true;
            break;
        case EFault::QueryError:
            faults.queryError = true;
            break;
        case EFault::ShortRead:
            faults.shortRead = true;
            break;
        case EFault::Unplug:
            faults.unplug = true;
            break;
        case EFault::CorruptCrc:
            faults.corruptCrc = true;
            break;
        case EFault::SplitReply:
            faults.split = fault;
            break;
        case EFault::EscPowerLoss:
            faults.escPowerLoss = true;
            break;
        }
    }
    return faults;
}

UsbStatus CEmulatedBox::Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written)
{
    written = 0;
    std::lock_guard lock(m_mutex);
    const std::uint64_t index = ++m_nWrites;
    m_transcript.emplace_back(bytes, bytes + count);

    const SWriteFaults faults = FaultsOfWrite(index);
    if (faults.unplug) {
        m_bPlugged = false;
        ResetBox(m_bBootloader, 0);
        return USB_ERROR;
    }
    const bool toBox = HandleValid(handle);
    if (faults.writeError || !(toBox || IsOtherDeviceHandle(handle)))
        return USB_ERROR;

    const std::uint32_t delivered = faults.shortWrite && count > 0 ? count - 1 : count;
    written = delivered;
    if (faults.queryError)
        m_bFailNextQuery = true;
    if (faults.shortRead)
        m_bShortNextRead = true;
    if (!toBox)
        return USB_SUCCESS; // the other devices on the bus never answer

    m_writeFaults = faults;
    m_bCutShort = delivered != count;
    if (faults.escPowerLoss)
        EscRestart();
    const std::vector<std::uint8_t> data(bytes, bytes + delivered);
    if (m_bBootloader)
        BootloaderReceive(data);
    else
        ApplicationReceive(data);
    // A replacement that found no answer to replace is the answer.
    if (m_writeFaults.replyByte)
        Reply({*m_writeFaults.replyByte}, m_config.replyLatencyMicros);
    m_writeFaults = {};
    return USB_SUCCESS;
}

// ---- test access ----

void CEmulatedBox::InjectFault(const SFault& fault)
{
    std::lock_guard lock(m_mutex);
    m_faults.push_back(fault);
}

void CEmulatedBox::InjectRxBytes(const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard lock(m_mutex);
    Reply(bytes, 0);
}

bool CEmulatedBox::NextReplyDue(std::uint64_t& dueMicros)
{
    std::lock_guard lock(m_mutex);
    if (m_rx.empty())
        return false;
    dueMicros = m_rx.front().due;
    return true;
}

std::uint64_t CEmulatedBox::WriteCount()
{
    std::lock_guard lock(m_mutex);
    return m_nWrites;
}

std::vector<std::vector<std::uint8_t>> CEmulatedBox::Transcript()
{
    std::lock_guard lock(m_mutex);
    return m_transcript;
}

// ---- the box's application firmware ----

void CEmulatedBox::ApplicationReceive(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.empty() || EscReceive(bytes))
        return;
    if (std::equal(bytes.begin(), bytes.end(), CMD_BOX_JUMP.begin(), CMD_BOX_JUMP.end())) {
        ResetBox(true, m_config.restartMs);
        return;
    }
    if (bytes.size() != 1)
        return;
    const bool escApplication = EscApplicationRuns();
    // The ESC's loader also tells its version and protocol: that is how an ESC
    // whose application no longer starts is identified for a repair.
    const bool escTellsInfo = escApplication || (m_config.escAttached && m_escState == EEscState::Loader);
    const std::uint64_t latency = m_config.replyLatencyMicros;
    switch (bytes[0]) {
    case CMD_BOX_VERSION:
        Reply({REPLY_BOX_VERSION, m_config.boxVersion[0], m_config.boxVersion[1], m_config.boxVersion[2]}, latency);
        break;
    case CMD_ESC_PROBE:
        if (escApplication)
            Reply({m_config.escProbeReply}, latency);
        break;
    case CMD_BOOTLOADER:
        if (m_config.escAttached) {
            m_escState = EEscState::Loader;
            m_bEscStarted = false; // a new loader session starts with 0x39
            Reply({REPLY_BOOTLOADER}, latency);
        }
        break;
    case CMD_ESC_INFO:
        if (escTellsInfo)
            Reply(m_config.escInfo, latency);
        break;
    default: // CMD_DONE is meant for the bootloader; the application ignores it
        break;
    }
}

} // namespace quarn
