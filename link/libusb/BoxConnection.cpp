#include "link/libusb/BoxConnection.h"

#include <vector>

namespace quarn {

std::unique_ptr<CUsbBoxConnection> CUsbBoxConnection::Open(std::unique_ptr<CUsbDevice> device)
{
    if (!device || device->ClaimInterface(BOX_INTERFACE) != EUsbResult::Ok)
        return nullptr;
    SBulkEndpoints endpoints;
    // Halts are cleared so that both sides start from the first data toggle,
    // whatever an earlier session left behind.
    const bool ready = device->FindBulkEndpoints(BOX_INTERFACE, endpoints) == EUsbResult::Ok
        && endpoints.outPacketSize != 0
        && device->ClearHalt(endpoints.out) == EUsbResult::Ok
        && device->ClearHalt(endpoints.in) == EUsbResult::Ok
        && device->ControlOut(BOX_REQUEST_TYPE, BOX_REQUEST, BOX_LINK_OPEN, 0, BOX_CONTROL_TIMEOUT_MS)
               == EUsbResult::Ok;
    if (!ready) {
        device->ReleaseInterface(BOX_INTERFACE);
        return nullptr;
    }
    return std::unique_ptr<CUsbBoxConnection>(new CUsbBoxConnection(std::move(device), endpoints));
}

CUsbBoxConnection::CUsbBoxConnection(std::unique_ptr<CUsbDevice> device, const SBulkEndpoints& endpoints)
    : m_pDevice(std::move(device)), m_endpoints(endpoints)
{
    m_reader = std::thread([this] { ReadLoop(); });
}

CUsbBoxConnection::~CUsbBoxConnection()
{
    m_pDevice->ControlOut(BOX_REQUEST_TYPE, BOX_REQUEST, BOX_LINK_CLOSE, 0, BOX_CONTROL_TIMEOUT_MS);
    // The reader notices within one pending transfer's timeout.
    m_bStop = true;
    m_reader.join();
    m_pDevice->ReleaseInterface(BOX_INTERFACE);
}

void CUsbBoxConnection::ReadLoop()
{
    std::vector<std::uint8_t> chunk(RX_TRANSFER_SIZE);
    while (!m_bStop) {
        std::uint32_t received = 0;
        const EUsbResult result
            = m_pDevice->BulkIn(m_endpoints.in, chunk.data(), RX_TRANSFER_SIZE, READER_POLL_MS, received);
        // Bytes that came in before a timeout or an error are real bytes.
        m_queue.Push(chunk.data(), received);
        if (result != EUsbResult::Ok && result != EUsbResult::Timeout) {
            m_queue.MarkLost();
            return;
        }
    }
}

UsbStatus CUsbBoxConnection::Write(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t timeoutMs,
                                   std::uint32_t& written)
{
    written = 0;
    if (m_queue.IsLost())
        return USB_ERROR;
    if (count == 0)
        return USB_SUCCESS;
    const bool zeroPacket = count % m_endpoints.outPacketSize == 0;
    const EUsbResult result = m_pDevice->BulkOut(m_endpoints.out, bytes, count, zeroPacket, timeoutMs, written);
    if (result == EUsbResult::Gone)
        m_queue.MarkLost();
    return result == EUsbResult::Ok ? USB_SUCCESS : USB_ERROR;
}

} // namespace quarn
