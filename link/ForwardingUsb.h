/*
 * Each call goes to the wrapped device with its arguments as they came, and status, handle and
 * output values come back unchanged. Nothing is cached or translated here, so indexes and handles
 * are the wrapped device's own. A derived class overrides single operations and calls the version
 * here to reach the device.
 */
#pragma once
// Passes every operation through to another device. Tools and tests derive
// from it to watch or steer the few operations they care about.

#include "link/UsbXpress.h"

namespace quarn {

class CForwardingUsb : public CUsbXpress {
public:
    explicit CForwardingUsb(CUsbXpress& device)
        : m_device(device)
    {
    }

    UsbStatus GetNumDevices(std::uint32_t& count) override { return m_device.GetNumDevices(count); }
    UsbStatus GetProductString(std::uint32_t index, char* buffer, std::uint32_t kind) override
    {
        return m_device.GetProductString(index, buffer, kind);
    }
    UsbStatus Open(std::uint32_t index, UsbHandle& handle) override { return m_device.Open(index, handle); }
    UsbStatus Close(UsbHandle handle) override { return m_device.Close(handle); }
    UsbStatus SetTimeouts(std::uint32_t readMs, std::uint32_t writeMs) override
    {
        return m_device.SetTimeouts(readMs, writeMs);
    }
    UsbStatus Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written) override
    {
        return m_device.Write(handle, bytes, count, written);
    }
    UsbStatus CheckRxQueue(UsbHandle handle, std::uint32_t& queued, std::uint32_t& queueStatus) override
    {
        return m_device.CheckRxQueue(handle, queued, queueStatus);
    }
    UsbStatus Read(UsbHandle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& read) override
    {
        return m_device.Read(handle, buffer, count, read);
    }
    // The wait looks at the wrapped device's queue and not at CheckRxQueue of a derived class. One
    // that alters the reported count may need to override both, so that the wait and the poll
    // agree.
    void WaitForRxQueue(UsbHandle handle, std::uint32_t minBytes, std::uint32_t maxMs) override
    {
        m_device.WaitForRxQueue(handle, minBytes, maxMs);
    }
    // A derived class that refuses Open by itself has to answer here too, since the wrapped device
    // saw no such attempt.
    SOpenRefusal OpenRefusal() override { return m_device.OpenRefusal(); }
    std::string BusPath(std::uint32_t index) override { return m_device.BusPath(index); }
    std::string SerialNumber(std::uint32_t index) override { return m_device.SerialNumber(index); }

private:
    // Held by reference and not owned: the device must outlive this object.
    CUsbXpress& m_device;
};

} // namespace quarn
