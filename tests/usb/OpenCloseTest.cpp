// The open sequence of a box (claim, endpoints, halts, the link-open
// request, the reader), what a failing step leaves behind, and closing.

#include "UsbBackendFixture.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace quarn {
namespace {

using OpenCloseTest = CUsbBackendTest;

// Builds the log a complete open of bus device 0 leaves behind, in call order. Entries are
// compared as whole strings, so the wording and the two upper-case hex digits must match what the
// scripted bus writes: endpoint 0x82 has to come out as "clear-halt 82".
std::vector<std::string> OpenSequence(const SBulkEndpoints& endpoints)
{
    char outHalt[32];
    char inHalt[32];
    std::snprintf(outHalt, sizeof outHalt, "clear-halt %02X", endpoints.out);
    std::snprintf(inHalt, sizeof inHalt, "clear-halt %02X", endpoints.in);
    return {"open 0", "claim 0", "endpoints 0", outHalt, inHalt, "control 40 02 0002 0000"};
}

// The release precedes "close" because that last entry is logged by the destructor of the scripted
// device object. The control request differs from the opening one just in its value, 0004 instead
// of 0002.
const std::vector<std::string> CLOSE_SEQUENCE = {"control 40 02 0004 0000", "release 0", "close"};

class EndpointLayoutTest : public CUsbBackendTest, public ::testing::WithParamInterface<SBulkEndpoints> {};

// Device library versions differ in their endpoint numbers; the backend uses
// whatever the interface descriptor says.
TEST_P(EndpointLayoutTest, OpensInOrderAndTalksOnTheDescribedEndpoints)
{
    const std::size_t box = m_bus.AddDevice(BOX_USB_ID, GetParam());
    std::uint32_t count = 0;
    // The scripted bus resolves an open index against its latest enumeration, so the count has to
    // come before the open.
    ASSERT_EQ(USB_SUCCESS, m_usb.GetNumDevices(count));
    m_bus.ClearLog();

    UsbHandle handle = INVALID_HANDLE;
    ASSERT_EQ(USB_SUCCESS, m_usb.Open(0, handle));
    EXPECT_NE(INVALID_HANDLE, handle);
    // Bulk transfers are not logged, so the reader that is already running cannot disturb this
    // comparison.
    EXPECT_EQ(OpenSequence(GetParam()), m_bus.Log());
    // The reader has a bulk-IN transfer pending from now on.
    EXPECT_TRUE(m_bus.WaitReaderIdle(box));

    const std::uint8_t command = 0xD9;
    std::uint32_t written = 0;
    ASSERT_EQ(USB_SUCCESS, m_usb.Write(handle, &command, 1, written));
    ASSERT_EQ(1u, m_bus.BulkOuts(box).size());
    EXPECT_EQ(GetParam().out, m_bus.BulkOuts(box)[0].endpoint);
}

// The two layouts differ in both endpoint numbers, so a hard-coded endpoint would fail one of
// them. The instances are named Out1 and Out2.
INSTANTIATE_TEST_SUITE_P(Layouts, EndpointLayoutTest,
    ::testing::Values(SBulkEndpoints{0x01, 0x81, 64}, SBulkEndpoints{0x02, 0x82, 64}),
    [](const ::testing::TestParamInfo<SBulkEndpoints>& info) { return "Out" + std::to_string(info.param.out); });

// One row names the log entry at which opening fails and the undo entries that must follow it.
struct SFailingStep {
    const char* step;
    bool claimed; // the interface is released again
    bool opened;  // the device is closed again
};

class FailingOpenStepTest : public CUsbBackendTest, public ::testing::WithParamInterface<SFailingStep> {};

TEST_P(FailingOpenStepTest, StopsThereAndUndoesWhatWasDone)
{
    const std::size_t box = m_bus.AddDevice(BOX_USB_ID);
    m_bus.FailStep(GetParam().step);
    std::uint32_t count = 0;
    ASSERT_EQ(USB_SUCCESS, m_usb.GetNumDevices(count));
    m_bus.ClearLog();

    // Starts with an arbitrary value so that the check below shows a failed open overwriting the
    // handle, not leaving it as it was.
    UsbHandle handle = 12345;
    EXPECT_NE(USB_SUCCESS, m_usb.Open(0, handle));
    EXPECT_EQ(INVALID_HANDLE, handle);

    std::vector<std::string> expected;
    // The failing step belongs to the expected log, because the bus records a call before it
    // decides the result. For "claim 0" this gives "open 0", "claim 0" and then "close".
    for (const std::string& step : OpenSequence(CScriptedUsbBus::DEFAULT_ENDPOINTS)) {
        expected.push_back(step);
        if (step == GetParam().step)
            break;
    }
    // No link-close request is expected in any row, not even when the link-open request itself is
    // what failed.
    if (GetParam().claimed)
        expected.push_back("release 0");
    if (GetParam().opened)
        expected.push_back("close");
    EXPECT_EQ(expected, m_bus.Log());
    EXPECT_FALSE(m_bus.IsOpen(box));
    EXPECT_FALSE(m_bus.ReaderPending(box));
}

// A failed claim leaves nothing to release, but the device object exists by then and must be
// closed. The clear-halt rows spell out the default endpoints 02 and 82 and have to change along
// with them.
INSTANTIATE_TEST_SUITE_P(Steps, FailingOpenStepTest,
    ::testing::Values(SFailingStep{"open 0", false, false},
                      SFailingStep{"claim 0", false, true},
                      SFailingStep{"endpoints 0", true, true},
                      SFailingStep{"clear-halt 02", true, true},
                      SFailingStep{"clear-halt 82", true, true},
                      SFailingStep{"control 40 02 0002 0000", true, true}),
    [](const ::testing::TestParamInfo<SFailingStep>& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so
        // "clear-halt 02" becomes "clear_halt_02". The cast keeps std::isalnum defined where char
        // is signed.
        std::string name;
        for (const char* c = info.param.step; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST_F(OpenCloseTest, EndpointWithoutPacketSizeIsNotOpened)
{
    // The endpoint numbers are the usual ones, so the packet size of 0 is the one thing that can
    // make this open fail.
    const std::size_t box = m_bus.AddDevice(BOX_USB_ID, SBulkEndpoints{0x02, 0x82, 0});
    UsbHandle handle = INVALID_HANDLE;
    std::uint32_t count = 0;
    ASSERT_EQ(USB_SUCCESS, m_usb.GetNumDevices(count));
    EXPECT_NE(USB_SUCCESS, m_usb.Open(0, handle));
    EXPECT_FALSE(m_bus.IsOpen(box));
}

TEST_F(OpenCloseTest, CloseSendsTheCloseRequestStopsTheReaderAndReleases)
{
    const std::size_t box = m_bus.AddDevice(BOX_USB_ID);
    const UsbHandle handle = CountAndOpen();
    // Makes sure a bulk-IN transfer is pending when Close runs; otherwise the last check could
    // pass without a reader to stop.
    ASSERT_TRUE(m_bus.WaitReaderIdle(box));
    m_bus.ClearLog();

    EXPECT_EQ(USB_SUCCESS, m_usb.Close(handle));
    EXPECT_EQ(CLOSE_SEQUENCE, m_bus.Log());
    EXPECT_FALSE(m_bus.IsOpen(box));
    // Nothing is delivered during the close, so the scripted transfer ends by its own timeout.
    // Close must have waited for that before returning.
    EXPECT_FALSE(m_bus.ReaderPending(box));
}

TEST_F(OpenCloseTest, ClosedHandleFailsEveryCallAndIsNeverHandedOutAgain)
{
    m_bus.AddDevice(BOX_USB_ID);
    const UsbHandle first = CountAndOpen();
    ASSERT_EQ(USB_SUCCESS, m_usb.Close(first));
    // Opens the same box again, the case in which a recycled handle value would be most likely to
    // show.
    const UsbHandle second = CountAndOpen();
    EXPECT_NE(first, second);

    std::uint8_t byte = 0xD9;
    std::uint32_t count = 0;
    std::uint32_t status = 0;
    // The second handle is open during these calls, so an old handle that reached the live box
    // would succeed here and be noticed.
    EXPECT_NE(USB_SUCCESS, m_usb.Write(first, &byte, 1, count));
    EXPECT_NE(USB_SUCCESS, m_usb.CheckRxQueue(first, count, status));
    EXPECT_NE(USB_SUCCESS, m_usb.Read(first, &byte, 1, count));
    EXPECT_NE(USB_SUCCESS, m_usb.Close(first));
    EXPECT_EQ(USB_SUCCESS, m_usb.CheckRxQueue(second, count, status));
}

TEST_F(OpenCloseTest, ClosingAVanishedBoxStillReleasesAndCloses)
{
    const std::size_t box = m_bus.AddDevice(BOX_USB_ID);
    const UsbHandle handle = CountAndOpen();
    m_bus.Unplug(box);
    m_bus.ClearLog();

    EXPECT_EQ(USB_SUCCESS, m_usb.Close(handle));
    // The calls on an unplugged device fail but are still logged, so the full sequence shows that
    // Close goes on after each failure and reports success all the same.
    EXPECT_EQ(CLOSE_SEQUENCE, m_bus.Log());
    EXPECT_FALSE(m_bus.IsOpen(box));
}

TEST_F(OpenCloseTest, BackendClosesBoxesLeftOpenWhenItGoes)
{
    // A bus of its own, declared outside the block, outlives the backend and can be questioned
    // after the backend's destructor has run.
    CScriptedUsbBus bus;
    const std::size_t box = bus.AddDevice(BOX_USB_ID);
    {
        CLibUsbXpress usb(bus.Borrow());
        std::uint32_t count = 0;
        ASSERT_EQ(USB_SUCCESS, usb.GetNumDevices(count));
        UsbHandle handle = INVALID_HANDLE;
        ASSERT_EQ(USB_SUCCESS, usb.Open(0, handle));
        // Cleared as the last act before the block ends, so the log below holds just what the
        // destructor did.
        bus.ClearLog();
    }
    EXPECT_EQ(CLOSE_SEQUENCE, bus.Log());
    EXPECT_FALSE(bus.IsOpen(box));
    EXPECT_FALSE(bus.ReaderPending(box));
}

} // namespace
} // namespace quarn
