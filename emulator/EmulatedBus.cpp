/*
 * Joins several boxes into one bus behind the interface that each box has itself. GetNumDevices
 * lists the devices of the boxes one after another, and the calls that take an index look it up in
 * that list, so a caller enumerates first. Open pairs a handle of the bus with the box and the
 * box's own handle, and later calls on it are passed to that box. The mutex guards the list and
 * the handle map but is released before a box is called, since a box's Read can sleep until its
 * timeout and would hold up the other boxes.
 */
#include "emulator/EmulatedBus.h"

namespace quarn {

bool CEmulatedBus::Device(std::uint32_t index, SPlace& place)
{
    std::lock_guard lock(m_mutex);
    if (index >= m_devices.size())
        return false;
    place = m_devices[index];
    return true;
}

bool CEmulatedBus::Handle(UsbHandle handle, std::pair<CUsbXpress*, UsbHandle>& place)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_handles.find(handle);
    if (found == m_handles.end())
        return false;
    place = found->second;
    return true;
}

// With two devices on the first box and one on the second, bus index 2 becomes index 0 of the
// second box. A box that fails to answer is left out, and the indices after it move down.
UsbStatus CEmulatedBus::GetNumDevices(std::uint32_t& count)
{
    std::vector<SPlace> devices;
    for (CUsbXpress* box : m_boxes) {
        std::uint32_t own = 0;
        if (box->GetNumDevices(own) != USB_SUCCESS)
            continue;
        for (std::uint32_t index = 0; index < own; ++index)
            devices.emplace_back(box, index);
    }
    std::lock_guard lock(m_mutex);
    m_devices = std::move(devices);
    count = std::uint32_t(m_devices.size());
    return USB_SUCCESS;
}

UsbStatus CEmulatedBus::GetProductString(std::uint32_t index, char* buffer, std::uint32_t kind)
{
    SPlace place;
    return Device(index, place) ? place.first->GetProductString(place.second, buffer, kind) : USB_ERROR;
}

UsbStatus CEmulatedBus::Open(std::uint32_t index, UsbHandle& handle)
{
    handle = INVALID_HANDLE;
    SPlace place;
    UsbHandle own = INVALID_HANDLE;
    if (!Device(index, place) || place.first->Open(place.second, own) != USB_SUCCESS)
        return USB_ERROR;
    std::lock_guard lock(m_mutex);
    // CEmulatedBox counts its handles from 1, so two boxes can both return 1; the bus needs
    // numbers of its own to tell them apart.
    handle = m_nNextHandle++;
    m_handles[handle] = {place.first, own};
    return USB_SUCCESS;
}

UsbStatus CEmulatedBus::Close(UsbHandle handle)
{
    std::pair<CUsbXpress*, UsbHandle> place;
    if (!Handle(handle, place))
        return USB_ERROR;
    {
        std::lock_guard lock(m_mutex);
        // The entry goes first, so the bus handle is dead even when the box's Close fails.
        m_handles.erase(handle);
    }
    return place.first->Close(place.second);
}

UsbStatus CEmulatedBus::SetTimeouts(std::uint32_t readMs, std::uint32_t writeMs)
{
    for (CUsbXpress* box : m_boxes)
        box->SetTimeouts(readMs, writeMs);
    return USB_SUCCESS;
}

UsbStatus CEmulatedBus::Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written)
{
    written = 0;
    std::pair<CUsbXpress*, UsbHandle> place;
    return Handle(handle, place) ? place.first->Write(place.second, bytes, count, written) : USB_ERROR;
}

UsbStatus CEmulatedBus::CheckRxQueue(UsbHandle handle, std::uint32_t& queued, std::uint32_t& queueStatus)
{
    queued = 0;
    queueStatus = 0;
    std::pair<CUsbXpress*, UsbHandle> place;
    return Handle(handle, place) ? place.first->CheckRxQueue(place.second, queued, queueStatus) : USB_ERROR;
}

UsbStatus CEmulatedBus::Read(UsbHandle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& read)
{
    read = 0;
    std::pair<CUsbXpress*, UsbHandle> place;
    return Handle(handle, place) ? place.first->Read(place.second, buffer, count, read) : USB_ERROR;
}

void CEmulatedBus::WaitForRxQueue(UsbHandle handle, std::uint32_t minBytes, std::uint32_t maxMs)
{
    // With an unknown handle the first box still does the waiting, so that a polling caller lets
    // time pass on the clock.
    std::pair<CUsbXpress*, UsbHandle> place;
    if (Handle(handle, place))
        place.first->WaitForRxQueue(place.second, minBytes, maxMs);
    else if (!m_boxes.empty())
        m_boxes.front()->WaitForRxQueue(INVALID_HANDLE, minBytes, maxMs);
}

std::string CEmulatedBus::BusPath(std::uint32_t index)
{
    SPlace place;
    return Device(index, place) ? place.first->BusPath(place.second) : std::string();
}

std::string CEmulatedBus::SerialNumber(std::uint32_t index)
{
    SPlace place;
    return Device(index, place) ? place.first->SerialNumber(place.second) : std::string();
}

} // namespace quarn
