#pragma once
// The real libusb backend (CLibUsbXpress over libusb-1.0) talking to the
// emulated box through the kernel interface that umockdev emulates. The box
// runs on the real clock, as libusb's timeouts do.

#include "UsbfsBox.h"

#include "emulator/EmulatedBox.h"
#include "link/Clock.h"
#include "link/libusb/LibUsbXpress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace quarn::test {

// Only a guard against a hung test: what should happen happens long before.
constexpr auto HANG_GUARD = std::chrono::seconds(10);
constexpr std::uint32_t FAR_BEYOND_GUARD_MS = 600000;

template <typename T> bool Finished(std::future<T>& result)
{
    return result.wait_for(HANG_GUARD) == std::future_status::ready;
}

class CUsbfsTest : public ::testing::Test {
protected:
    explicit CUsbfsTest(SEmulatedBoxConfig config = {})
        : m_box(m_clock, config)
    {
    }

    void SetUp() override
    {
        if (!m_harness.Active())
            GTEST_SKIP() << m_harness.Problem();
        // libusb starts after the device is on the bus, as on a real machine
        // with the box plugged in.
        m_pUsb = std::make_unique<CLibUsbXpress>();
    }

    void TearDown() override
    {
        m_harness.StopBusChanges();
        m_pUsb.reset();
    }

    CLibUsbXpress& Usb() { return *m_pUsb; }

    // libusb learns of arrivals and departures from udev on its own thread;
    // the count follows within the guard.
    bool CountBecomes(std::uint32_t expected)
    {
        const auto end = std::chrono::steady_clock::now() + HANG_GUARD;
        while (std::chrono::steady_clock::now() < end) {
            std::uint32_t count = 0;
            if (Usb().GetNumDevices(count) == USB_SUCCESS && count == expected)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    UsbHandle CountAndOpen()
    {
        EXPECT_TRUE(CountBecomes(1));
        UsbHandle handle = INVALID_HANDLE;
        EXPECT_EQ(USB_SUCCESS, Usb().Open(0, handle));
        return handle;
    }

    std::uint32_t Queued(UsbHandle handle)
    {
        std::uint32_t queued = 0;
        std::uint32_t queueStatus = 0;
        EXPECT_EQ(USB_SUCCESS, Usb().CheckRxQueue(handle, queued, queueStatus));
        return queued;
    }

    std::vector<std::uint8_t> ReadBytes(UsbHandle handle, std::uint32_t count)
    {
        std::vector<std::uint8_t> bytes(count);
        std::uint32_t read = 0;
        EXPECT_EQ(USB_SUCCESS, Usb().Read(handle, bytes.data(), count, read));
        bytes.resize(read);
        return bytes;
    }

    CRealClock m_clock;
    CEmulatedBox m_box;
    CUsbfsBox m_harness{m_box, m_clock};

private:
    std::unique_ptr<CLibUsbXpress> m_pUsb;
};

} // namespace quarn::test
