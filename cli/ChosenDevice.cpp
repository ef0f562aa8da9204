#include "ChosenDevice.h"

namespace quarn {

CChosenDevice::CChosenDevice(CUsbXpress& device, std::string pathOrSerial)
    : CForwardingUsb(device)
    , m_device(device)
    , m_chosen([this, wanted = std::move(pathOrSerial)](std::uint32_t index) {
        return m_device.BusPath(index) == wanted || m_device.SerialNumber(index) == wanted;
    })
{
}

CChosenDevice::CChosenDevice(CUsbXpress& device, std::uint32_t index)
    : CForwardingUsb(device)
    , m_device(device)
    , m_chosen([index](std::uint32_t other) { return other == index; })
{
}

UsbStatus CChosenDevice::GetNumDevices(std::uint32_t& count)
{
    std::uint32_t all = 0;
    const UsbStatus status = m_device.GetNumDevices(all);
    std::vector<std::uint32_t> indices;
    for (std::uint32_t index = 0; status == USB_SUCCESS && index < all; ++index) {
        if (m_chosen(index))
            indices.push_back(index);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_indices = std::move(indices);
    count = std::uint32_t(m_indices.size());
    return status;
}

bool CChosenDevice::Underneath(std::uint32_t index, std::uint32_t& own)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index >= m_indices.size())
        return false;
    own = m_indices[index];
    return true;
}

UsbStatus CChosenDevice::GetProductString(std::uint32_t index, char* buffer, std::uint32_t kind)
{
    std::uint32_t own = 0;
    return Underneath(index, own) ? m_device.GetProductString(own, buffer, kind) : USB_ERROR;
}

UsbStatus CChosenDevice::Open(std::uint32_t index, UsbHandle& handle)
{
    handle = INVALID_HANDLE;
    std::uint32_t own = 0;
    return Underneath(index, own) ? m_device.Open(own, handle) : USB_ERROR;
}

std::string CChosenDevice::BusPath(std::uint32_t index)
{
    std::uint32_t own = 0;
    return Underneath(index, own) ? m_device.BusPath(own) : std::string();
}

std::string CChosenDevice::SerialNumber(std::uint32_t index)
{
    std::uint32_t own = 0;
    return Underneath(index, own) ? m_device.SerialNumber(own) : std::string();
}

} // namespace quarn
