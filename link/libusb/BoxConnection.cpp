/*
 * Makes a working box link out of an opened USB device and carries bytes both ways. Open prepares
 * the device, opens the link and only then starts the standing IN transfer, whose bytes reach
 * m_queue while a caller handles USB events. Queued, Take and WaitFor do that handling when needed
 * and then rely on the queue. A device found gone by Write is marked lost there too, so later
 * calls see it.
 */
#include "link/libusb/BoxConnection.h"
#include "link/libusb/ZeroPacket.h"

#include <chrono>

namespace quarn {

std::unique_ptr<CUsbBoxConnection> CUsbBoxConnection::Open(std::unique_ptr<CUsbDevice> device, EUsbResult& failure)
{
    failure = device ? device->ClaimInterface(BOX_INTERFACE) : EUsbResult::Failed;
    if (failure != EUsbResult::Ok)
        return nullptr;
    // Preset for the steps below: whichever of them fails, the caller gets Failed, while a refused
    // claim above keeps its own result.
    failure = EUsbResult::Failed;
    SBulkEndpoints endpoints;
    // Halts are cleared so that both sides start from the first data toggle,
    // whatever an earlier session left behind.
    const bool ready = device->FindBulkEndpoints(BOX_INTERFACE, endpoints) == EUsbResult::Ok
        && endpoints.outPacketSize != 0 && device->ClearHalt(endpoints.out) == EUsbResult::Ok
        && device->ClearHalt(endpoints.in) == EUsbResult::Ok
        && device->ControlOut(BOX_REQUEST_TYPE, BOX_REQUEST, BOX_LINK_OPEN, 0, BOX_CONTROL_TIMEOUT_MS)
            == EUsbResult::Ok;
    // No connection object exists yet whose destructor would give the claimed interface back, so
    // it is done by hand.
    if (!ready) {
        device->ReleaseInterface(BOX_INTERFACE);
        return nullptr;
    }
    std::unique_ptr<CUsbBoxConnection> box(new CUsbBoxConnection(std::move(device), endpoints));
    if (box->m_pDevice->StartIn(endpoints.in, RX_TRANSFER_SIZE, box->m_queue) != EUsbResult::Ok)
        return nullptr; // closes the link and releases the device
    failure = EUsbResult::Ok;
    return box;
}

CUsbBoxConnection::CUsbBoxConnection(std::unique_ptr<CUsbDevice> device, const SBulkEndpoints& endpoints)
    : m_pDevice(std::move(device))
    , m_endpoints(endpoints)
{
}

CUsbBoxConnection::~CUsbBoxConnection()
{
    std::lock_guard<std::mutex> lock(m_callMutex);
    m_pDevice->ControlOut(BOX_REQUEST_TYPE, BOX_REQUEST, BOX_LINK_CLOSE, 0, BOX_CONTROL_TIMEOUT_MS);
    // Must end here: the transfer delivers into m_queue, which is declared after m_pDevice and so
    // destroyed before it.
    m_pDevice->StopIn();
    m_pDevice->ReleaseInterface(BOX_INTERFACE);
}

UsbStatus CUsbBoxConnection::Write(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t timeoutMs,
                                   std::uint32_t& written)
{
    std::lock_guard<std::mutex> lock(m_callMutex);
    written = 0;
    if (m_queue.IsLost())
        return USB_ERROR;
    if (count == 0)
        return USB_SUCCESS;
    const bool zeroPacket = AskForZeroPacket(count, m_endpoints.outPacketSize);
    const EUsbResult result = m_pDevice->BulkOut(m_endpoints.out, bytes, count, zeroPacket, timeoutMs, written);
    // Only Gone marks the queue lost. A timeout leaves it alone, and written tells how much went
    // out.
    if (result == EUsbResult::Gone)
        m_queue.MarkLost(true);
    return result == EUsbResult::Ok ? USB_SUCCESS : USB_ERROR;
}

UsbStatus CUsbBoxConnection::Queued(std::uint32_t& queued)
{
    std::lock_guard<std::mutex> lock(m_callMutex);
    m_pDevice->HandleEvents(0);
    return m_queue.Queued(queued);
}

UsbStatus CUsbBoxConnection::Take(std::uint8_t* buffer, std::uint32_t count, std::uint32_t waitMs, std::uint32_t& taken)
{
    std::lock_guard<std::mutex> lock(m_callMutex);
    WaitReadyLocked(count, waitMs);
    return m_queue.Take(buffer, count, taken);
}

void CUsbBoxConnection::WaitFor(std::uint32_t minBytes, std::uint32_t maxMs)
{
    std::lock_guard<std::mutex> lock(m_callMutex);
    WaitReadyLocked(minBytes, maxMs);
}

void CUsbBoxConnection::WaitReadyLocked(std::uint32_t minBytes, std::uint32_t maxMs)
{
    // Each look at the bus is a poll() in libusb: none when the bytes are
    // already queued, and no separate look before the blocking one, which
    // returns at once when something is ready.
    if (m_queue.Ready(minBytes))
        return;
    using namespace std::chrono;
    // The deadline is fixed because a pass may end early with too few bytes. With maxMs 50 and a
    // first pass of 20 ms, the next gets about 30000 microseconds; with maxMs 0 there is one pass
    // that does not block.
    const auto deadline = steady_clock::now() + milliseconds(maxMs);
    std::int64_t leftMicros = std::int64_t(maxMs) * 1000;
    for (;;) {
        m_pDevice->HandleEvents(std::uint32_t(leftMicros));
        if (m_queue.Ready(minBytes))
            return;
        leftMicros = duration_cast<microseconds>(deadline - steady_clock::now()).count();
        if (leftMicros <= 0)
            return;
    }
}

} // namespace quarn
