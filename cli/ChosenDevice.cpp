/*
 * Renumbers a USB bus so that callers see only the devices matching a chosen name or index.
 * GetNumDevices rebuilds the list of matching indices, and the calls that take an index translate
 * it through that list before forwarding. A count must therefore come first: until one finds a
 * match, those calls return USB_ERROR or an empty string.
 */
#include "ChosenDevice.h"

namespace quarn {

CChosenDevice::CChosenDevice(CUsbXpress& device, std::string pathOrSerial)
    : CForwardingUsb(device)
    , m_device(device)
    , m_strName(std::move(pathOrSerial))
    , m_eName(EName::Undecided)
{
}

CChosenDevice::CChosenDevice(CUsbXpress& device, std::uint32_t index)
    : CForwardingUsb(device)
    , m_device(device)
    , m_nIndex(index)
    , m_eName(EName::Index)
{
}

bool CChosenDevice::Chosen(std::uint32_t index, EName as)
{
    switch (as) {
    case EName::BusPath:
        return m_device.BusPath(index) == m_strName;
    case EName::Serial:
        return m_device.SerialNumber(index) == m_strName;
    case EName::Index:
        return index == m_nIndex;
    case EName::Undecided:
        break;
    }
    return false;
}

UsbStatus CChosenDevice::GetNumDevices(std::uint32_t& count)
{
    std::uint32_t all = 0;
    const UsbStatus status = m_device.GetNumDevices(all);
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::uint32_t> indices;
    const auto collect = [&](EName as) {
        // A failed count collects nothing, so the list ends up empty and an undecided name stays
        // undecided.
        for (std::uint32_t index = 0; status == USB_SUCCESS && index < all; ++index) {
            if (Chosen(index, as))
                indices.push_back(index);
        }
    };
    if (m_eName != EName::Undecided) {
        collect(m_eName);
    } else {
        // The order gives the bus path precedence; serial numbers are compared only when no path
        // matched.
        for (const EName as : {EName::BusPath, EName::Serial}) {
            collect(as);
            if (!indices.empty()) {
                m_eName = as;
                break;
            }
        }
    }
    // If only device 2 of 3 matches, the list is {2}: count is 1 and the caller's index 0 means
    // device 2.
    m_indices = std::move(indices);
    count = std::uint32_t(m_indices.size());
    return status;
}

bool CChosenDevice::Underneath(std::uint32_t index, std::uint32_t& own)
{
    // Held only for the lookup, so the forwarded call runs without the mutex.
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
