// The libusb backend against the box at the kernel interface: what reaches
// usbfs when a box is opened and closed, writes of every size with the
// zero-length packet exactly after whole packets, replies, the queue a closed
// link leaves behind, and a box pulled out during a read or a write and
// plugged in again.

#include "UsbfsFixture.h"

#include <cerrno>
#include <numeric>
#include <string>

namespace quarn::test {
namespace {

using UsbfsBackendTest = CUsbfsTest;

// Entries are spelled as the harness logs them: a control entry gives request type, request, value
// and index, and a clear-halt entry the endpoint in hex. Tests compare the whole log, so an extra
// logged call, such as a driver query, fails them just as a missing or swapped one does.
const std::vector<std::string> OPEN_SEQUENCE
    = {"disconnect-claim 0", "clear-halt 01", "clear-halt 81", "control 40 02 0002 0000"};
// The link is closed while the interface is still claimed; the release and the return to the
// serial driver follow in that order.
const std::vector<std::string> CLOSE_SEQUENCE = {"control 40 02 0004 0000", "release 0", "connect 0"};
// The box's complete answer to CMD_BOX_VERSION. Its four bytes are why the tests wait for a queue
// of 4.
const std::vector<std::uint8_t> VERSION_REPLY = {REPLY_BOX_VERSION, 0x46, 0x01, 0x26};

// The harness states the ids in lower case, 10c4 and ea61; the backend must return them as
// upper-case hex text.
TEST_F(UsbfsBackendTest, FindsTheBoxByItsIdentity)
{
    ASSERT_TRUE(CountBecomes(1));
    char text[USB_STRING_BUFFER] = {};
    ASSERT_EQ(USB_SUCCESS, Usb().GetProductString(0, text, USB_RETURN_VID));
    EXPECT_STREQ("10C4", text);
    ASSERT_EQ(USB_SUCCESS, Usb().GetProductString(0, text, USB_RETURN_PID));
    EXPECT_STREQ("EA61", text);
}

TEST_F(UsbfsBackendTest, OpenTakesTheBoxFromTheSerialDriverAndOpensTheLink)
{
    ASSERT_TRUE(CountBecomes(1));
    EXPECT_TRUE(m_harness.DriverBound());
    UsbHandle handle = INVALID_HANDLE;
    ASSERT_EQ(USB_SUCCESS, Usb().Open(0, handle));
    // Compared without a ClearLog first, so it also shows that counting the devices logged no step
    // of its own.
    EXPECT_EQ(OPEN_SEQUENCE, m_harness.Log());
    EXPECT_FALSE(m_harness.DriverBound());
    // A bulk IN transfer waits for the box from now on.
    EXPECT_EQ(1, m_harness.PendingIns());
    // The log holds the request even if no box takes the link; this tells that the emulated box
    // really accepted it.
    EXPECT_TRUE(m_harness.LinkOpen());
}

TEST_F(UsbfsBackendTest, CloseClosesTheLinkAndGivesTheBoxBackToTheSerialDriver)
{
    const UsbHandle handle = CountAndOpen();
    // Drops the entries of the open, so that only the steps of Close are compared.
    m_harness.ClearLog();
    EXPECT_EQ(USB_SUCCESS, Usb().Close(handle));
    EXPECT_EQ(CLOSE_SEQUENCE, m_harness.Log());
    EXPECT_TRUE(m_harness.DriverBound());
    EXPECT_EQ(0, m_harness.PendingIns());
}

TEST_F(UsbfsBackendTest, ReplyOfTheBoxReachesTheQueueAndTheRead)
{
    const UsbHandle handle = CountAndOpen();
    std::uint32_t written = 0;
    ASSERT_EQ(USB_SUCCESS, Usb().Write(handle, &CMD_BOX_VERSION, 1, written));
    EXPECT_EQ(1u, written);
    Usb().WaitForRxQueue(handle, 4, FAR_BEYOND_GUARD_MS);
    ASSERT_EQ(4u, Queued(handle));
    // Two reads of two bytes show that a read takes from the front of the queue and leaves the
    // rest for the next one.
    EXPECT_EQ((std::vector<std::uint8_t>{VERSION_REPLY[0], VERSION_REPLY[1]}), ReadBytes(handle, 2));
    EXPECT_EQ((std::vector<std::uint8_t>{VERSION_REPLY[2], VERSION_REPLY[3]}), ReadBytes(handle, 2));
    EXPECT_EQ(0u, Queued(handle));
}

TEST_F(UsbfsBackendTest, ClosingFlushesWhatTheBoxSentAndWasNotRead)
{
    UsbHandle handle = CountAndOpen();
    std::uint32_t written = 0;
    ASSERT_EQ(USB_SUCCESS, Usb().Write(handle, &CMD_BOX_VERSION, 1, written));
    Usb().WaitForRxQueue(handle, 4, FAR_BEYOND_GUARD_MS);
    ASSERT_EQ(4u, Queued(handle));
    ASSERT_EQ(USB_SUCCESS, Usb().Close(handle));

    handle = CountAndOpen();
    // Leftover bytes get 50 ms to turn up. In the good case nothing comes and the wait runs out.
    Usb().WaitForRxQueue(handle, 1, 50);
    EXPECT_EQ(0u, Queued(handle));
    ASSERT_EQ(USB_SUCCESS, Usb().Write(handle, &CMD_BOX_VERSION, 1, written));
    Usb().WaitForRxQueue(handle, 4, FAR_BEYOND_GUARD_MS);
    EXPECT_EQ(VERSION_REPLY, ReadBytes(handle, 4));
}

// One way for Open to fail. The name becomes the test's suffix; the step must match a harness log
// entry letter for letter, or nothing fails.
struct SFailingStep {
    const char* name;
    const char* step;
    bool claimed; // the interface is released and the driver given back
};

class FailingOpenStepTest : public CUsbfsTest, public ::testing::WithParamInterface<SFailingStep> { };

TEST_P(FailingOpenStepTest, StopsThereAndUndoesWhatWasDone)
{
    ASSERT_TRUE(CountBecomes(1));
    m_harness.FailStep(GetParam().step);
    // Any value other than INVALID_HANDLE will do: it shows that a failed Open overwrites the
    // caller's handle.
    UsbHandle handle = 12345;
    EXPECT_NE(USB_SUCCESS, Usb().Open(0, handle));
    EXPECT_EQ(INVALID_HANDLE, handle);

    // The harness logs a step before failing it, so the failing step is the last of the opening
    // entries. For InHalt the log is the claim, both halts, then "release 0" and "connect 0". No
    // link close is expected even for LinkOpenRequest, since the refused request opened nothing.
    std::vector<std::string> expected;
    for (const std::string& step : OPEN_SEQUENCE) {
        expected.push_back(step);
        if (step == GetParam().step)
            break;
    }
    if (GetParam().claimed) {
        expected.push_back("release 0");
        expected.push_back("connect 0");
    }
    EXPECT_EQ(expected, m_harness.Log());
    EXPECT_TRUE(m_harness.DriverBound());
    EXPECT_FALSE(m_harness.LinkOpen());
    EXPECT_EQ(0, m_harness.PendingIns());
}

INSTANTIATE_TEST_SUITE_P(Steps, FailingOpenStepTest,
                         ::testing::Values(SFailingStep{"Claim", "disconnect-claim 0", false},
                                           SFailingStep{"OutHalt", "clear-halt 01", true},
                                           SFailingStep{"InHalt", "clear-halt 81", true},
                                           SFailingStep{"LinkOpenRequest", "control 40 02 0002 0000", true}),
                         [](const ::testing::TestParamInfo<SFailingStep>& row) { return std::string(row.param.name); });

TEST_F(UsbfsBackendTest, ClosedHandleFailsEveryCallAndIsNeverHandedOutAgain)
{
    const UsbHandle first = CountAndOpen();
    ASSERT_EQ(USB_SUCCESS, Usb().Close(first));
    const UsbHandle second = CountAndOpen();
    // The same box is open again here, so a reused number would let the old handle's calls below
    // reach the new link.
    EXPECT_NE(first, second);

    std::uint8_t byte = CMD_BOX_VERSION;
    std::uint32_t count = 0;
    std::uint32_t status = 0;
    EXPECT_NE(USB_SUCCESS, Usb().Write(first, &byte, 1, count));
    EXPECT_NE(USB_SUCCESS, Usb().CheckRxQueue(first, count, status));
    EXPECT_NE(USB_SUCCESS, Usb().Read(first, &byte, 1, count));
    EXPECT_NE(USB_SUCCESS, Usb().Close(first));
    // The failed calls on the old handle must leave the open one working.
    EXPECT_EQ(USB_SUCCESS, Usb().CheckRxQueue(second, count, status));
}

TEST_F(UsbfsBackendTest, BackendClosesBoxesLeftOpenWhenItGoes)
{
    CountAndOpen();
    m_harness.ClearLog();
    // Takes the backend down while the harness still records. GoogleTest calls TearDown once more
    // after the body, so the fixture's version has to bear a second call.
    TearDown();
    EXPECT_EQ(CLOSE_SEQUENCE, m_harness.Log());
    EXPECT_TRUE(m_harness.DriverBound());
    EXPECT_EQ(0, m_harness.PendingIns());
}

class WriteSizeTest : public CUsbfsTest, public ::testing::WithParamInterface<std::uint32_t> { };

// The chip passes a transfer on when it ends: a short packet ends it, and
// after a whole number of packets only a zero-length packet does.
TEST_P(WriteSizeTest, OneTransferWithAZeroLengthPacketExactlyAfterWholePackets)
{
    const UsbHandle handle = CountAndOpen();
    std::vector<std::uint8_t> bytes(GetParam());
    // Counting bytes make lost or swapped data visible in the comparison; they wrap at 256, which
    // the 1000-byte case reaches.
    std::iota(bytes.begin(), bytes.end(), std::uint8_t(0x30));
    m_harness.ClearLog();
    const std::uint64_t before = m_box.WriteCount();

    std::uint32_t written = 0;
    ASSERT_EQ(USB_SUCCESS, Usb().Write(handle, bytes.data(), GetParam(), written));
    EXPECT_EQ(GetParam(), written);
    const auto outs = m_harness.BulkOuts();
    ASSERT_EQ(1u, outs.size());
    EXPECT_EQ(CUsbfsBox::OUT_ENDPOINT, outs[0].endpoint);
    EXPECT_EQ(bytes, outs[0].bytes);
    // 64 and 128 leave no remainder and need the flag; 63, 65 and 1000 (15 packets and 40 bytes)
    // end in a short packet and must not carry it.
    EXPECT_EQ(GetParam() % CUsbfsBox::PACKET_SIZE == 0, outs[0].zeroPacket);
    // The box received the write whole, as one.
    ASSERT_EQ(before + 1, m_box.WriteCount());
    EXPECT_EQ(bytes, m_box.Transcript().back());
}

// One byte, both neighbours of a full packet, the full packet itself, two full packets, and a long
// write with a short end.
INSTANTIATE_TEST_SUITE_P(Sizes, WriteSizeTest, ::testing::Values(1u, 63u, 64u, 65u, 128u, 1000u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& row) {
                             return "Bytes" + std::to_string(row.param);
                         });

TEST_F(UsbfsBackendTest, RefusedTransferIsAFailedWriteButTheBoxStaysOpen)
{
    const UsbHandle handle = CountAndOpen();
    // The harness accepts the submission and reports the error as the transfer's status, once; the
    // next write goes through.
    m_harness.FailNextOut(EPIPE);
    // Starts at a wrong value, so the zero below proves that the failed write set it.
    std::uint32_t written = 5;
    EXPECT_NE(USB_SUCCESS, Usb().Write(handle, &CMD_BOX_VERSION, 1, written));
    EXPECT_EQ(0u, written);
    ASSERT_EQ(USB_SUCCESS, Usb().Write(handle, &CMD_BOX_VERSION, 1, written));
    Usb().WaitForRxQueue(handle, 4, FAR_BEYOND_GUARD_MS);
    EXPECT_EQ(VERSION_REPLY, ReadBytes(handle, 4));
}

// Every call on a vanished box fails; closing it still succeeds.
void ExpectVanished(CLibUsbXpress& usb, UsbHandle handle)
{
    std::uint8_t buffer[4] = {CMD_BOX_VERSION};
    std::uint32_t count = 0;
    std::uint32_t status = 0;
    EXPECT_NE(USB_SUCCESS, usb.CheckRxQueue(handle, count, status));
    EXPECT_NE(USB_SUCCESS, usb.Read(handle, buffer, 1, count));
    EXPECT_NE(USB_SUCCESS, usb.Write(handle, buffer, 1, count));
    EXPECT_EQ(0u, count);
    // Close comes last because the calls above need a handle that is still open to show that the
    // box's absence is what fails them.
    EXPECT_EQ(USB_SUCCESS, usb.Close(handle));
}

TEST_F(UsbfsBackendTest, UnplugDuringAReadEndsTheWaitAndFailsEveryCall)
{
    const UsbHandle handle = CountAndOpen();
    // Makes sure that the unplug hits a transfer that is outstanding.
    ASSERT_EQ(1, m_harness.PendingIns());
    // The unplug may come before or during this wait; it has to end either way. The future's
    // destructor joins, so even a failed assertion below leaves only after the wait has returned.
    auto pause = std::async(std::launch::async, [&] { Usb().WaitForRxQueue(handle, 4, FAR_BEYOND_GUARD_MS); });
    m_harness.Unplug();
    ASSERT_TRUE(Finished(pause));
    ExpectVanished(Usb(), handle);
    EXPECT_TRUE(CountBecomes(0));
}

TEST_F(UsbfsBackendTest, UnplugDuringAWriteFailsItAndEveryLaterCall)
{
    const UsbHandle handle = CountAndOpen();
    // The box goes while the harness handles the transfer, so the write learns of it from the
    // transfer's status and not from a refused submission.
    m_harness.UnplugOnNextOut();
    const std::vector<std::uint8_t> bytes(100, FRAME_MARK);
    std::uint32_t written = 0;
    EXPECT_NE(USB_SUCCESS, Usb().Write(handle, bytes.data(), std::uint32_t(bytes.size()), written));
    EXPECT_EQ(0u, written);
    ExpectVanished(Usb(), handle);
    EXPECT_TRUE(CountBecomes(0));
}

TEST_F(UsbfsBackendTest, ReplugGivesABoxThatOpensAndAnswersAgain)
{
    UsbHandle handle = CountAndOpen();
    m_harness.Unplug();
    // Without this wait the count after Plug could still be that of the device that left.
    ASSERT_TRUE(CountBecomes(0));
    EXPECT_EQ(USB_SUCCESS, Usb().Close(handle));

    m_harness.Plug();
    handle = CountAndOpen();
    ASSERT_NE(INVALID_HANDLE, handle);
    // One arrival from the harness's construction and one from Plug.
    EXPECT_EQ(2, m_harness.Arrivals());
    std::uint32_t written = 0;
    ASSERT_EQ(USB_SUCCESS, Usb().Write(handle, &CMD_BOX_VERSION, 1, written));
    Usb().WaitForRxQueue(handle, 4, FAR_BEYOND_GUARD_MS);
    EXPECT_EQ(VERSION_REPLY, ReadBytes(handle, 4));
}

} // namespace
} // namespace quarn::test
