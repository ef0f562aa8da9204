// The receive queue behind the queue query and the read, fed by the bulk IN
// transfer from the box at the kernel interface: a read that waits for the
// rest of a reply, one that does not wait, and an overrun.

#include "UsbfsFixture.h"

#include "link/libusb/BoxConnection.h"

#include <numeric>

namespace quarn::test {
namespace {

using UsbfsQueueTest = CUsbfsTest;

const std::vector<std::uint8_t> VERSION_REPLY = {REPLY_BOX_VERSION, 0x46, 0x01, 0x26};

TEST_F(UsbfsQueueTest, ReadOfMoreThanIsQueuedWaitsForTheRestWithinTheReadTimeout)
{
    const UsbHandle handle = CountAndOpen();
    Usb().SetTimeouts(FAR_BEYOND_GUARD_MS, 1000);
    std::uint32_t written = 0;
    ASSERT_EQ(USB_SUCCESS, Usb().Write(handle, &CMD_BOX_VERSION, 1, written));
    auto read = std::async(std::launch::async, [&] { return ReadBytes(handle, 4); });
    ASSERT_TRUE(Finished(read));
    EXPECT_EQ(VERSION_REPLY, read.get());
}

// Bytes beyond a full queue are an error, reported once; the queue starts
// afresh after it.
TEST_F(UsbfsQueueTest, OverrunIsReportedOnceAndTheQueueStartsAfresh)
{
    const UsbHandle handle = CountAndOpen();
    std::vector<std::uint8_t> flood(RX_QUEUE_CAPACITY + 1);
    std::iota(flood.begin(), flood.end(), std::uint8_t(0));
    m_box.InjectRxBytes(flood);
    Usb().WaitForRxQueue(handle, std::uint32_t(flood.size()), FAR_BEYOND_GUARD_MS);

    std::uint32_t count = 0;
    std::uint32_t status = 0;
    EXPECT_NE(USB_SUCCESS, Usb().CheckRxQueue(handle, count, status));
    EXPECT_EQ(0u, Queued(handle));
    std::uint32_t written = 0;
    ASSERT_EQ(USB_SUCCESS, Usb().Write(handle, &CMD_BOX_VERSION, 1, written));
    Usb().WaitForRxQueue(handle, 4, FAR_BEYOND_GUARD_MS);
    EXPECT_EQ(VERSION_REPLY, ReadBytes(handle, 4));
}

SEmulatedBoxConfig SlowBox()
{
    SEmulatedBoxConfig config;
    config.replyLatencyMicros = 60'000'000;
    return config;
}

class UsbfsSlowBoxTest : public CUsbfsTest {
protected:
    UsbfsSlowBoxTest()
        : CUsbfsTest(SlowBox())
    {
    }
};

TEST_F(UsbfsSlowBoxTest, ReadWithoutReadTimeoutTakesWhatIsThere)
{
    const UsbHandle handle = CountAndOpen();
    Usb().SetTimeouts(0, 1000);
    std::uint32_t written = 0;
    ASSERT_EQ(USB_SUCCESS, Usb().Write(handle, &CMD_BOX_VERSION, 1, written));
    EXPECT_TRUE(ReadBytes(handle, 4).empty());
    EXPECT_EQ(0u, Queued(handle));
}

} // namespace
} // namespace quarn::test
