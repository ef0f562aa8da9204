// A box pulled out answers its next transfer that it has left the bus, a
// moment before the system's list of devices follows. While its handle is
// open it is no longer counted, so that the failure tells the user that the
// box is gone, not that it is still there.

#include "ScriptedDevice.h"

#include "link/libusb/LibUsbXpress.h"

#include <gtest/gtest.h>

namespace quarn::test {
namespace {

// The bus: one box at 1-1, listed while `listed`, at `address`; its writes
// fail as those of a device that left once `pulled`.
struct SBus {
    bool listed = true;
    std::uint8_t address = 5;
    bool pulled = false;
    std::vector<SBulkWrite> writes;
};

class CPulledDevice final : public CScriptedDeviceWith {
public:
    explicit CPulledDevice(SBus& bus)
        : CScriptedDeviceWith(bus.writes)
        , m_bus(bus)
    {
    }
    EUsbResult BulkOut(std::uint8_t endpoint, const std::uint8_t* bytes, std::uint32_t count, bool zeroPacket,
                       std::uint32_t timeoutMs, std::uint32_t& sent) override
    {
        if (m_bus.pulled)
            return sent = 0, EUsbResult::Gone;
        return CScriptedDeviceWith::BulkOut(endpoint, bytes, count, zeroPacket, timeoutMs, sent);
    }

private:
    SBus& m_bus;
};

class CPullableTransport final : public CUsbTransport {
public:
    explicit CPullableTransport(SBus& bus)
        : m_bus(bus)
    {
    }
    bool ListDevices(std::vector<SUsbId>& devices) override
    {
        devices.clear();
        if (m_bus.listed)
            devices.push_back({BOX_USB_VENDOR, BOX_USB_PRODUCT, "1-1", {}, m_bus.address});
        return true;
    }
    std::unique_ptr<CUsbDevice> OpenDevice(std::size_t, EUsbResult& failure) override
    {
        failure = EUsbResult::Ok;
        return std::make_unique<CPulledDevice>(m_bus);
    }

private:
    SBus& m_bus;
};

std::uint32_t Count(CUsbXpress& usb)
{
    std::uint32_t count = 0;
    EXPECT_EQ(USB_SUCCESS, usb.GetNumDevices(count));
    return count;
}

class LeftBoxTest : public ::testing::Test {
protected:
    // Opens the box and pulls it out under a write.
    UsbHandle OpenAndPull()
    {
        EXPECT_EQ(1u, Count(m_usb));
        UsbHandle handle = INVALID_HANDLE;
        EXPECT_EQ(USB_SUCCESS, m_usb.Open(0, handle));
        m_bus.pulled = true;
        const std::uint8_t query = 0xD9;
        std::uint32_t written = 0;
        EXPECT_EQ(USB_ERROR, m_usb.Write(handle, &query, 1, written));
        return handle;
    }

    SBus m_bus;
    CLibUsbXpress m_usb{std::make_unique<CPullableTransport>(m_bus)};
};

TEST_F(LeftBoxTest, IsNotCountedWhileItsHandleIsOpen)
{
    OpenAndPull();
    EXPECT_EQ(0u, Count(m_usb));
}

// Plugged in again while the old handle is still open: a new address.
TEST_F(LeftBoxTest, ABoxPluggedInAgainIsCounted)
{
    OpenAndPull();
    m_bus.pulled = false;
    m_bus.address = 6;
    EXPECT_EQ(1u, Count(m_usb));
}

// Once closed, the system's list alone counts: a box plugged in again at
// once is never hidden by what its predecessor said.
TEST_F(LeftBoxTest, AfterTheCloseTheSystemsListCounts)
{
    m_usb.Close(OpenAndPull());
    m_bus.pulled = false;
    EXPECT_EQ(1u, Count(m_usb));
}

} // namespace
} // namespace quarn::test
