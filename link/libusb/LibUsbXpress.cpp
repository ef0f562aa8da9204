/*
 * Presents the boxes on the USB transport through numbered devices and handles. GetNumDevices
 * rebuilds m_boxes, and the indexes given to Open, GetProductString, BusPath and SerialNumber
 * count in that latest list, so a count comes first. Open turns an index into a handle. Transfer
 * calls look the handle up under m_mutex and then work on the shared connection without it, so a
 * waiting transfer does not block the bookkeeping.
 */
#include "link/libusb/LibUsbXpress.h"

#include "link/libusb/BoxConnection.h"
#include "link/libusb/LibUsbTransport.h"

#include <algorithm>
#include <cstdio>

namespace quarn {

namespace {
// Timeout has no refusal of its own and ends as Failed, as does Ok, which names no reason.
EOpenRefusal RefusalOf(EUsbResult failure)
{
    switch (failure) {
    case EUsbResult::Busy:
        return EOpenRefusal::InUse;
    case EUsbResult::Denied:
        return EOpenRefusal::Denied;
    case EUsbResult::NoDriver:
        return EOpenRefusal::NoDriver;
    case EUsbResult::Gone:
        return EOpenRefusal::Gone;
    case EUsbResult::Ok:
    case EUsbResult::Timeout:
    case EUsbResult::Failed:
        break;
    }
    return EOpenRefusal::Failed;
}

// One device for as long as it stays plugged in: its place and its address.
bool Holds(const std::vector<SUsbId>& devices, const SUsbId& device)
{
    // Both have to match: a box plugged in again at the same socket normally gets a new address
    // and is not mistaken for the one that left.
    return std::any_of(devices.begin(), devices.end(), [&](const SUsbId& listed) {
        return listed.busPath == device.busPath && listed.address == device.address;
    });
}
} // namespace

CLibUsbXpress::CLibUsbXpress()
    : CLibUsbXpress(MakeLibUsbTransport())
{
}

CLibUsbXpress::CLibUsbXpress(std::unique_ptr<CUsbTransport> transport)
    : m_pTransport(std::move(transport))
{
}

CLibUsbXpress::~CLibUsbXpress()
{
    // Every box is closed before the transport under it goes away.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open.clear();
}

UsbStatus CLibUsbXpress::GetNumDevices(std::uint32_t& count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    count = 0;
    m_boxes.clear();
    std::vector<SUsbId> devices;
    const bool listed = m_pTransport->ListDevices(devices);
    // A box still open here that said it left is gone, whatever the
    // system's list, which follows an unplug a moment later.
    std::vector<SUsbId> gone;
    for (const auto& [handle, box] : m_open) {
        if (box->IsGone())
            gone.push_back(m_openAt[handle]);
    }
    bool refusedStays = false;
    for (std::size_t index = 0; index < devices.size(); ++index) {
        if (!Holds(gone, devices[index]) && devices[index].vendorId == BOX_USB_VENDOR
            && devices[index].productId == BOX_USB_PRODUCT) {
            // Callers count boxes, the transport counts all devices. If the only box is the third
            // device on the bus, its index here is 0 and its transport index 2.
            m_boxes.push_back({index, devices[index]});
            refusedStays = refusedStays || devices[index].busPath == m_refusal.busPath;
        }
    }
    // A box that left the bus takes its refusal with it.
    if (!refusedStays)
        m_refusal = {};
    if (!listed)
        return USB_ERROR;
    count = std::uint32_t(m_boxes.size());
    return USB_SUCCESS;
}

UsbStatus CLibUsbXpress::GetProductString(std::uint32_t index, char* buffer, std::uint32_t kind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index >= m_boxes.size() || (kind != USB_RETURN_VID && kind != USB_RETURN_PID))
        return USB_ERROR;
    const SUsbId& id = m_boxes[index].id;
    // Four digits with leading zeros, so 0x00AB is given as 00AB.
    std::snprintf(buffer, USB_STRING_BUFFER, "%04X", kind == USB_RETURN_VID ? id.vendorId : id.productId);
    return USB_SUCCESS;
}

UsbStatus CLibUsbXpress::Open(std::uint32_t index, UsbHandle& handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    handle = INVALID_HANDLE;
    if (index >= m_boxes.size())
        return USB_ERROR;
    // Either step below may set this: the transport when the device does not open, or the
    // connection when the box on it cannot be prepared.
    EUsbResult failure = EUsbResult::Failed;
    std::shared_ptr<CUsbBoxConnection> box;
    if (std::unique_ptr<CUsbDevice> device = m_pTransport->OpenDevice(m_boxes[index].transportIndex, failure))
        box = CUsbBoxConnection::Open(std::move(device), failure);
    const std::string& busPath = m_boxes[index].id.busPath;
    if (!box) {
        m_refusal = {busPath, RefusalOf(failure)};
        return USB_ERROR;
    }
    // Success clears only this box's own refusal; one recorded for another box stays.
    if (m_refusal.busPath == busPath)
        m_refusal = {};
    // Handles count upwards and are not given out again, so a handle kept after Close finds
    // nothing instead of a newer box.
    handle = m_nNextHandle++;
    m_open.emplace(handle, std::move(box));
    m_openAt.emplace(handle, m_boxes[index].id);
    return USB_SUCCESS;
}

UsbStatus CLibUsbXpress::Close(UsbHandle handle)
{
    std::shared_ptr<CUsbBoxConnection> box;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_open.find(handle);
        if (found == m_open.end())
            return USB_ERROR;
        // Taken out of the map under the lock, so later lookups fail at once. A call that already
        // holds the box keeps it alive, and the link closes when the last holder lets go.
        box = std::move(found->second);
        m_open.erase(found);
        m_openAt.erase(handle);
    }
    // Closing waits for a call still running on the box; no lock is held
    // meanwhile.
    box.reset();
    return USB_SUCCESS;
}

UsbStatus CLibUsbXpress::SetTimeouts(std::uint32_t readMs, std::uint32_t writeMs)
{
    // Nothing is sent to a box. Write and Read load these values when they start, so a change
    // applies to later calls on every handle.
    m_nReadTimeoutMs = readMs;
    m_nWriteTimeoutMs = writeMs;
    return USB_SUCCESS;
}

std::shared_ptr<CUsbBoxConnection> CLibUsbXpress::Find(UsbHandle handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_open.find(handle);
    // The shared pointer is copied under the lock, which keeps the connection alive for the caller
    // even if Close removes the handle meanwhile.
    return found == m_open.end() ? nullptr : found->second;
}

UsbStatus CLibUsbXpress::Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written)
{
    written = 0;
    const auto box = Find(handle);
    if (!box)
        return USB_ERROR;
    return box->Write(bytes, count, m_nWriteTimeoutMs.load(), written);
}

UsbStatus CLibUsbXpress::CheckRxQueue(UsbHandle handle, std::uint32_t& queued, std::uint32_t& queueStatus)
{
    queued = 0;
    queueStatus = 0;
    const auto box = Find(handle);
    if (!box)
        return USB_ERROR;
    return box->Queued(queued);
}

UsbStatus CLibUsbXpress::Read(UsbHandle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& read)
{
    read = 0;
    const auto box = Find(handle);
    if (!box)
        return USB_ERROR;
    // Asking for more than is queued waits up to the read timeout.
    return box->Take(buffer, count, m_nReadTimeoutMs.load(), read);
}

SOpenRefusal CLibUsbXpress::OpenRefusal()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refusal;
}

std::string CLibUsbXpress::BusPath(std::uint32_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return index < m_boxes.size() ? m_boxes[index].id.busPath : std::string();
}

std::string CLibUsbXpress::SerialNumber(std::uint32_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return index < m_boxes.size() ? m_boxes[index].id.serial : std::string();
}

void CLibUsbXpress::WaitForRxQueue(UsbHandle handle, std::uint32_t minBytes, std::uint32_t maxMs)
{
    // An unknown or closed handle returns at once, without any pause.
    if (const auto box = Find(handle))
        box->WaitFor(minBytes, maxMs);
}

} // namespace quarn
