#pragma once
// The libusb backend over a scripted bus, with helpers to count and open.

#include "ScriptedUsbBus.h"

#include "link/libusb/LibUsbXpress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <vector>

namespace quarn {

constexpr SUsbId BOX_USB_ID = {BOX_USB_VENDOR, BOX_USB_PRODUCT};

// Only a guard against a hung test: a call that should return returns long
// before it, and one that waits wrongly waits far longer.
constexpr auto HANG_GUARD = std::chrono::seconds(10);
constexpr std::uint32_t FAR_BEYOND_GUARD_MS = 600000;

template <typename T>
bool Finished(std::future<T>& result)
{
    return result.wait_for(HANG_GUARD) == std::future_status::ready;
}

template <typename T>
bool StillWaiting(std::future<T>& result)
{
    return result.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
}

class CUsbBackendTest : public ::testing::Test {
protected:
    // Counts the boxes and opens box `index`; fails the test if it cannot.
    UsbHandle CountAndOpen(std::uint32_t index = 0)
    {
        std::uint32_t count = 0;
        EXPECT_EQ(USB_SUCCESS, m_usb.GetNumDevices(count));
        UsbHandle handle = INVALID_HANDLE;
        EXPECT_EQ(USB_SUCCESS, m_usb.Open(index, handle));
        return handle;
    }

    std::uint32_t Queued(UsbHandle handle)
    {
        std::uint32_t queued = 0;
        std::uint32_t queueStatus = 0;
        EXPECT_EQ(USB_SUCCESS, m_usb.CheckRxQueue(handle, queued, queueStatus));
        return queued;
    }

    std::vector<std::uint8_t> ReadBytes(UsbHandle handle, std::uint32_t count)
    {
        std::vector<std::uint8_t> bytes(count);
        std::uint32_t read = 0;
        EXPECT_EQ(USB_SUCCESS, m_usb.Read(handle, bytes.data(), count, read));
        bytes.resize(read);
        return bytes;
    }

    CScriptedUsbBus m_bus;
    CLibUsbXpress m_usb{m_bus.Borrow()};
};

} // namespace quarn
