#include "link/libusb/LibUsbXpress.h"

#include "link/libusb/BoxConnection.h"
#include "link/libusb/LibUsbTransport.h"

#include <cstdio>

namespace quarn {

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
    m_busyPath.clear();
    std::vector<SUsbId> devices;
    if (!m_pTransport->ListDevices(devices))
        return USB_ERROR;
    for (std::size_t index = 0; index < devices.size(); ++index) {
        if (devices[index].vendorId == BOX_USB_VENDOR && devices[index].productId == BOX_USB_PRODUCT)
            m_boxes.push_back({index, devices[index]});
    }
    count = std::uint32_t(m_boxes.size());
    return USB_SUCCESS;
}

UsbStatus CLibUsbXpress::GetProductString(std::uint32_t index, char* buffer, std::uint32_t kind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index >= m_boxes.size() || (kind != USB_RETURN_VID && kind != USB_RETURN_PID))
        return USB_ERROR;
    const SUsbId& id = m_boxes[index].id;
    std::snprintf(buffer, USB_STRING_BUFFER, "%04X", kind == USB_RETURN_VID ? id.vendorId : id.productId);
    return USB_SUCCESS;
}

UsbStatus CLibUsbXpress::Open(std::uint32_t index, UsbHandle& handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    handle = INVALID_HANDLE;
    if (index >= m_boxes.size())
        return USB_ERROR;
    EUsbResult failure = EUsbResult::Failed;
    std::shared_ptr<CUsbBoxConnection> box
        = CUsbBoxConnection::Open(m_pTransport->OpenDevice(m_boxes[index].transportIndex), failure);
    if (failure == EUsbResult::Busy)
        m_busyPath = m_boxes[index].id.busPath;
    if (!box)
        return USB_ERROR;
    handle = m_nNextHandle++;
    m_open.emplace(handle, std::move(box));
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
        box = std::move(found->second);
        m_open.erase(found);
    }
    // Closing waits for a call still running on the box; no lock is held
    // meanwhile.
    box.reset();
    return USB_SUCCESS;
}

UsbStatus CLibUsbXpress::SetTimeouts(std::uint32_t readMs, std::uint32_t writeMs)
{
    m_nReadTimeoutMs = readMs;
    m_nWriteTimeoutMs = writeMs;
    return USB_SUCCESS;
}

std::shared_ptr<CUsbBoxConnection> CLibUsbXpress::Find(UsbHandle handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_open.find(handle);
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
    return box->Take(buffer, count, m_nReadTimeoutMs.load(), read);
}

std::string CLibUsbXpress::BoxInUse()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_busyPath;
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
    if (const auto box = Find(handle))
        box->WaitFor(minBytes, maxMs);
}

} // namespace quarn
