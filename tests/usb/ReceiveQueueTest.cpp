// The background reader and the receive queue behind the queue query, the
// read and the pause between polls: how bulk-IN transfers of every shape
// reach the queue, overruns, and a box that vanishes.

#include "UsbBackendFixture.h"

#include "link/libusb/BoxConnection.h"

#include <numeric>
#include <string>

namespace quarn {
namespace {

// Gives consecutive values so that a lost, doubled or swapped byte shows up. The values wrap as
// bytes do: three bytes from 254 are 254, 255, 0.
std::vector<std::uint8_t> Counting(std::size_t count, std::uint8_t first = 0)
{
    std::vector<std::uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

class ReceiveQueueTest : public CUsbBackendTest {
protected:
    void SetUp() override
    {
        m_nBox = m_bus.AddDevice(BOX_USB_ID);
        // Opens the box before each test body. If the handle is invalid, the fatal assertion below
        // keeps GoogleTest from running the body at all.
        m_hBox = CountAndOpen();
        ASSERT_NE(INVALID_HANDLE, m_hBox);
    }

    // Delivers the transfers and waits until the reader has handed them on.
    void Deliver(const std::vector<SScriptedIn>& transfers)
    {
        for (const SScriptedIn& transfer : transfers)
            m_bus.DeliverIn(m_nBox, transfer);
        // A fatal assertion leaves just this helper, not the test that called it.
        ASSERT_TRUE(m_bus.WaitReaderIdle(m_nBox));
    }

    std::size_t m_nBox = 0;
    UsbHandle m_hBox = INVALID_HANDLE;
};

// The transfers of one case and the bytes they must leave in the queue, whatever the transfer
// boundaries were.
struct SInCase {
    const char* name;
    std::vector<SScriptedIn> transfers;
    std::vector<std::uint8_t> queued;
};

class TransferShapeTest : public ReceiveQueueTest, public ::testing::WithParamInterface<SInCase> {};

TEST_P(TransferShapeTest, QueuesEveryReceivedByteInOrder)
{
    Deliver(GetParam().transfers);
    // The size is asserted first, since asking Read for more than is queued may make it wait.
    ASSERT_EQ(GetParam().queued.size(), Queued(m_hBox));
    EXPECT_EQ(GetParam().queued, ReadBytes(m_hBox, std::uint32_t(GetParam().queued.size())));
    EXPECT_EQ(0u, Queued(m_hBox));
}

// Longer than one reader buffer by 188 bytes. With buffers of RX_TRANSFER_SIZE the scripted device
// hands it over as one full part and one of 188 bytes, which must be joined without a gap.
const std::vector<std::uint8_t> LONG_REPLY = Counting(RX_TRANSFER_SIZE + 188);

// The timeout case needs the reader to queue the received bytes before it judges the result: EE 46
// arrive together with a Timeout and must still precede 01 26. In the zero-length case, empty
// transfers must add nothing and must not stop the reader, so 64 bytes and one more give 65.
INSTANTIATE_TEST_SUITE_P(Shapes, TransferShapeTest,
    ::testing::Values(
        SInCase{"PartialPackets", {{EUsbResult::Ok, {1, 2, 3}}, {EUsbResult::Ok, {4}}, {EUsbResult::Ok, {5, 6}}},
                {1, 2, 3, 4, 5, 6}},
        // The device ends a transfer of whole packets with an empty one.
        SInCase{"ZeroLengthPackets",
                {{EUsbResult::Ok, Counting(64)}, {EUsbResult::Ok, {}}, {EUsbResult::Ok, {0xEE}}, {EUsbResult::Ok, {}}},
                [] { auto bytes = Counting(64); bytes.push_back(0xEE); return bytes; }()},
        SInCase{"BytesBeforeATimeout", {{EUsbResult::Timeout, {0xEE, 0x46}}, {EUsbResult::Ok, {0x01, 0x26}}},
                {0xEE, 0x46, 0x01, 0x26}},
        SInCase{"TransferLongerThanTheReadersBuffer", {{EUsbResult::Ok, LONG_REPLY}}, LONG_REPLY}),
    [](const ::testing::TestParamInfo<SInCase>& info) { return std::string(info.param.name); });

TEST_F(ReceiveQueueTest, ReadTakesOnlyWhatIsAskedAndLeavesTheRest)
{
    Deliver({{EUsbResult::Ok, {1, 2, 3, 4, 5}}});
    EXPECT_EQ((std::vector<std::uint8_t>{1, 2}), ReadBytes(m_hBox, 2));
    EXPECT_EQ(3u, Queued(m_hBox));
    EXPECT_EQ((std::vector<std::uint8_t>{3, 4, 5}), ReadBytes(m_hBox, 3));
}

TEST_F(ReceiveQueueTest, QueueFillsToItsCapacityAndKeepsOrderAcrossItsEnd)
{
    // Half a queue in and out first, so the full queue wraps round the ring.
    Deliver({{EUsbResult::Ok, Counting(RX_QUEUE_CAPACITY / 2)}});
    ReadBytes(m_hBox, RX_QUEUE_CAPACITY / 2);

    std::vector<SScriptedIn> transfers;
    std::vector<std::uint8_t> expected;
    for (std::size_t sent = 0; sent < RX_QUEUE_CAPACITY; sent += 64) {
        // Each packet starts one value higher than the one before (0 to 63, then 1 to 64), so
        // swapped packets are noticed. The loop fills the queue exactly only while its capacity is
        // a multiple of 64.
        transfers.push_back({EUsbResult::Ok, Counting(64, std::uint8_t(sent / 64))});
        const auto& bytes = transfers.back().bytes;
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    Deliver(transfers);
    ASSERT_EQ(RX_QUEUE_CAPACITY, Queued(m_hBox));
    EXPECT_EQ(expected, ReadBytes(m_hBox, std::uint32_t(RX_QUEUE_CAPACITY)));
}

// Selects which call comes first after the overrun and therefore has to report it.
enum class EReporter { Query, Read };

class OverrunTest : public ReceiveQueueTest, public ::testing::WithParamInterface<EReporter> {};

// Bytes beyond a full queue are an error, reported once by whichever call
// comes next; the queue starts afresh after it.
TEST_P(OverrunTest, IsReportedOnceAndTheQueueStartsAfresh)
{
    std::vector<SScriptedIn> fill;
    // Relies on the capacity being a multiple of RX_TRANSFER_SIZE; otherwise the last transfer
    // would already overrun the queue.
    for (std::size_t sent = 0; sent < RX_QUEUE_CAPACITY; sent += RX_TRANSFER_SIZE)
        fill.push_back({EUsbResult::Ok, Counting(RX_TRANSFER_SIZE)});
    Deliver(fill);
    // The full queue is checked before the extra byte is sent, because Queued is itself a query
    // and would use up the error the test wants to see.
    ASSERT_EQ(RX_QUEUE_CAPACITY, Queued(m_hBox));
    // Deliver also waits for the reader's next transfer, so this shows that the reader keeps
    // running after an overrun.
    Deliver({{EUsbResult::Ok, {0x77}}});

    std::uint8_t buffer[16];
    std::uint32_t count = 0;
    std::uint32_t status = 0;
    if (GetParam() == EReporter::Query)
        EXPECT_NE(USB_SUCCESS, m_usb.CheckRxQueue(m_hBox, count, status));
    else
        EXPECT_NE(USB_SUCCESS, m_usb.Read(m_hBox, buffer, 1, count));
    EXPECT_EQ(0u, count);
    // Queued expects its query to succeed, so this proves two things: the error is not reported a
    // second time, and the old bytes have been dropped.
    EXPECT_EQ(0u, Queued(m_hBox));

    Deliver({{EUsbResult::Ok, {0xEE, 0x46}}});
    EXPECT_EQ((std::vector<std::uint8_t>{0xEE, 0x46}), ReadBytes(m_hBox, 2));
}

INSTANTIATE_TEST_SUITE_P(Reporters, OverrunTest, ::testing::Values(EReporter::Query, EReporter::Read),
    [](const ::testing::TestParamInfo<EReporter>& info) {
        return std::string(info.param == EReporter::Query ? "ByQuery" : "ByRead");
    });

// One way to lose the box, either by unplugging it or by the result of a last transfer.
struct SVanish {
    const char* name;
    bool unplugFromOutside; // otherwise the transfer below ends it
    SScriptedIn lastTransfer;
};

class VanishedBoxTest : public ReceiveQueueTest, public ::testing::WithParamInterface<SVanish> {};

TEST_P(VanishedBoxTest, FailsEveryLaterCall)
{
    // Leaves two good bytes in the queue, so the failures below show that the loss takes
    // precedence over data that is still unread.
    Deliver({{EUsbResult::Ok, {0xEE, 0x46}}});
    if (GetParam().unplugFromOutside)
        m_bus.Unplug(m_nBox);
    else
        m_bus.DeliverIn(m_nBox, GetParam().lastTransfer);

    // The lost device also ends a pause that would otherwise last long.
    auto pause = std::async(std::launch::async, [&] { m_usb.WaitForRxQueue(m_hBox, 64, FAR_BEYOND_GUARD_MS); });
    // Fewer than 64 bytes are queued in each case, so the pause can end early just through the
    // loss. Waiting for it also ensures that the backend has noticed the loss before the calls
    // below.
    ASSERT_TRUE(Finished(pause));

    std::uint8_t buffer[16] = {0xD9};
    std::uint32_t count = 0;
    std::uint32_t status = 0;
    EXPECT_NE(USB_SUCCESS, m_usb.CheckRxQueue(m_hBox, count, status));
    EXPECT_NE(USB_SUCCESS, m_usb.Read(m_hBox, buffer, 1, count));
    EXPECT_NE(USB_SUCCESS, m_usb.Write(m_hBox, buffer, 1, count));
    EXPECT_EQ(0u, count);
    // The scripted bus records a write even on a device that is gone, so an empty record means the
    // backend refused the write without trying it.
    EXPECT_TRUE(m_bus.BulkOuts(m_nBox).empty());
    // Asked again because a loss is permanent, unlike an overrun, which is reported once.
    EXPECT_NE(USB_SUCCESS, m_usb.CheckRxQueue(m_hBox, count, status));
    EXPECT_EQ(USB_SUCCESS, m_usb.Close(m_hBox));
}

// In the broken-pipe case the scripted device itself stays on the bus, so the later calls fail
// solely because the backend treats a failed bulk-IN as the end of the box.
INSTANTIATE_TEST_SUITE_P(Ways, VanishedBoxTest,
    ::testing::Values(SVanish{"UnpluggedWhileIdle", true, {}},
                      SVanish{"UnpluggedMidTransfer", false, {EUsbResult::Gone, {0x01}}},
                      SVanish{"BrokenInPipe", false, {EUsbResult::Failed, {}}}),
    [](const ::testing::TestParamInfo<SVanish>& info) { return std::string(info.param.name); });

TEST_F(ReceiveQueueTest, PauseEndsOnlyOnceEnoughBytesHaveArrived)
{
    auto pause = std::async(std::launch::async, [&] { m_usb.WaitForRxQueue(m_hBox, 4, FAR_BEYOND_GUARD_MS); });
    Deliver({{EUsbResult::Ok, {0xEE, 0x46, 0x01}}});
    // Deliver has waited for the reader, so three bytes are queued by now and the pause is still
    // held back by the fourth.
    EXPECT_TRUE(StillWaiting(pause));

    m_bus.DeliverIn(m_nBox, {EUsbResult::Ok, {0x26}});
    ASSERT_TRUE(Finished(pause));
    // The pause consumes nothing: all four bytes are still there to be read.
    EXPECT_EQ(4u, Queued(m_hBox));
}

TEST_F(ReceiveQueueTest, PauseReturnsAtOnceWhenTheBytesAreAlreadyThere)
{
    Deliver({{EUsbResult::Ok, {0xEE, 0x46, 0x01, 0x26}}});
    auto pause = std::async(std::launch::async, [&] { m_usb.WaitForRxQueue(m_hBox, 4, FAR_BEYOND_GUARD_MS); });
    EXPECT_TRUE(Finished(pause));
    // This handle value was not handed out in this test. The pause returns no status, so coming
    // back at once is what can be observed.
    auto unknown = std::async(std::launch::async, [&] { m_usb.WaitForRxQueue(m_hBox + 1, 1, FAR_BEYOND_GUARD_MS); });
    EXPECT_TRUE(Finished(unknown));
}

TEST_F(ReceiveQueueTest, ReadOfMoreThanIsQueuedWaitsForTheRestWithinTheReadTimeout)
{
    // The first argument is the read timeout, the second the write timeout. The long read timeout
    // makes sure that arriving bytes, not elapsed time, end the read.
    m_usb.SetTimeouts(FAR_BEYOND_GUARD_MS, 100);
    Deliver({{EUsbResult::Ok, {1, 2}}});
    auto read = std::async(std::launch::async, [&] { return ReadBytes(m_hBox, 4); });
    EXPECT_TRUE(StillWaiting(read));

    m_bus.DeliverIn(m_nBox, {EUsbResult::Ok, {3, 4, 5}});
    ASSERT_TRUE(Finished(read));
    EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3, 4}), read.get());
    // Five bytes arrived and four were asked for, so the 5 stays queued for the next read.
    EXPECT_EQ(1u, Queued(m_hBox));
}

TEST_F(ReceiveQueueTest, ReadWithoutReadTimeoutTakesWhatIsThere)
{
    m_usb.SetTimeouts(0, 100);
    Deliver({{EUsbResult::Ok, {1, 2}}});
    // Four bytes are asked for and two are there. The short read counts as success, and ReadBytes
    // cuts its result to the two received.
    EXPECT_EQ((std::vector<std::uint8_t>{1, 2}), ReadBytes(m_hBox, 4));
}

TEST_F(ReceiveQueueTest, EachOpenBoxHasItsOwnQueue)
{
    const std::size_t second = m_bus.AddDevice(BOX_USB_ID);
    // Counts again while the first box is open, which puts the new box into the list at index 1
    // and must leave the first handle usable.
    const UsbHandle other = CountAndOpen(1);
    m_bus.DeliverIn(second, {EUsbResult::Ok, {0xEE}});
    ASSERT_TRUE(m_bus.WaitReaderIdle(second));
    EXPECT_EQ(1u, Queued(other));
    EXPECT_EQ(0u, Queued(m_hBox));
    m_usb.Close(other);
}

} // namespace
} // namespace quarn
