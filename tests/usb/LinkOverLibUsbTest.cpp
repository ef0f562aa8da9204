// The link and the monitor, as they run on the emulated box, once over the
// libusb backend with a scripted box firmware under the transport: the
// backend's queue, pause and write rule carry the real exchanges.

#include "UsbBackendFixture.h"

#include "emulator/ScriptedWindowPort.h"
#include "link/BoxLink.h"
#include "link/Protocol.h"
#include "link/libusb/BoxConnection.h"
#include "monitor/Session.h"

#include <memory>

namespace quarn {
namespace {

constexpr SUsbId OTHER_DEVICE = {0x1D6B, 0x0002};
const std::vector<std::uint8_t> ESC_INFO = {0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00};

// The box's application firmware as far as the monitor needs it: silent
// until the link-open request, then one answer per monitor command.
class CScriptedBoxFirmware final : public CScriptedFirmware {
public:
    void OnControl(std::uint8_t requestType, std::uint8_t request, std::uint16_t value) override
    {
        if (requestType == BOX_REQUEST_TYPE && request == BOX_REQUEST)
            m_bLinkOpen = value == BOX_LINK_OPEN;
    }

    std::vector<SScriptedIn> OnBulkOut(const std::vector<std::uint8_t>& bytes) override
    {
        std::vector<SScriptedIn> replies;
        if (!m_bLinkOpen)
            return replies;
        for (std::uint8_t command : bytes) {
            if (command == CMD_BOX_VERSION)
                replies.push_back({EUsbResult::Ok, {REPLY_BOX_VERSION, 0x46, 0x01, 0x26}});
            else if (command == CMD_ESC_PROBE)
                replies.push_back({EUsbResult::Ok, {REPLY_ESC_PRESENT}});
            else if (command == CMD_ESC_INFO)
                replies.push_back({EUsbResult::Ok, ESC_INFO});
        }
        return replies;
    }

private:
    bool m_bLinkOpen = false;
};

class LinkOverLibUsbTest : public CUsbBackendTest {
protected:
    std::size_t AddBox()
    {
        const std::size_t box = m_bus.AddDevice(BOX_USB_ID);
        m_bus.SetFirmware(box, std::make_shared<CScriptedBoxFirmware>());
        return box;
    }

    CVirtualClock m_clock;
};

class ReplyWaitOverLibUsbTest : public LinkOverLibUsbTest, public ::testing::WithParamInterface<std::uint32_t> {};

// Whatever minimum the caller waits for, the whole reply is read to the start
// of the buffer.
TEST_P(ReplyWaitOverLibUsbTest, OpenBoxFindsTheBoxAndWaitReplyTakesItsWholeAnswer)
{
    m_bus.AddDevice(OTHER_DEVICE);
    const std::size_t box = AddBox();
    CBoxLink link(m_usb, m_clock);

    ASSERT_TRUE(link.OpenBox());
    EXPECT_EQ(1u, link.m_nNumDevices);
    ASSERT_TRUE(link.WriteByte(CMD_BOX_VERSION));
    ASSERT_TRUE(link.WaitReply(GetParam(), 100));
    EXPECT_EQ((std::vector<std::uint8_t>{0xEE, 0x46, 0x01, 0x26}),
              std::vector<std::uint8_t>(link.m_rxBuf, link.m_rxBuf + 4));
    EXPECT_EQ((std::vector<std::uint8_t>{CMD_BOX_VERSION}), m_bus.BulkOuts(box).at(0).bytes);

    std::uint32_t queued = 0;
    std::uint32_t status = 0;
    EXPECT_EQ(USB_SUCCESS, m_usb.CheckRxQueue(link.m_hDevice, queued, status));
    EXPECT_EQ(0u, queued);

    link.CloseBox();
    EXPECT_FALSE(m_bus.IsOpen(box));
}

INSTANTIATE_TEST_SUITE_P(Minimums, ReplyWaitOverLibUsbTest, ::testing::Values(1u, 4u));

TEST_F(LinkOverLibUsbTest, OpenBoxPassesOverABoxThatCannotBeOpened)
{
    const std::size_t busy = AddBox();
    const std::size_t free = AddBox();
    m_bus.FailStep("open " + std::to_string(busy));
    CBoxLink link(m_usb, m_clock);

    ASSERT_TRUE(link.OpenBox());
    EXPECT_EQ(2u, link.m_nNumDevices);
    EXPECT_FALSE(m_bus.IsOpen(busy));
    EXPECT_TRUE(m_bus.IsOpen(free));
}

TEST_F(LinkOverLibUsbTest, WaitReplyGivesUpWhenTheBoxStaysSilent)
{
    m_bus.AddDevice(BOX_USB_ID); // no firmware: never answers
    CBoxLink link(m_usb, m_clock);
    ASSERT_TRUE(link.OpenBox());
    ASSERT_TRUE(link.WriteByte(CMD_BOX_VERSION));
    EXPECT_FALSE(link.WaitReply(4, 3));
}

struct SMonitorCase {
    const char* name;
    std::uint8_t target;
    int cyclesToIdentify; // after the cycle that opens the box
    const char* version;
};

class MonitorOverLibUsbTest : public LinkOverLibUsbTest, public ::testing::WithParamInterface<SMonitorCase> {};

TEST_P(MonitorOverLibUsbTest, OpensIdentifiesAndDropsAnUnpluggedBox)
{
    const std::size_t box = AddBox();
    CScriptedWindowPort port;
    CSession session(m_usb, m_clock, port);
    session.m_nTarget = GetParam().target;

    session.MonitorCycle();
    EXPECT_EQ(LINK_BOX_OPEN, session.m_nLinkState.load());
    for (int cycle = 0; cycle < GetParam().cyclesToIdentify; ++cycle)
        session.MonitorCycle();
    EXPECT_EQ(LINK_IDENTIFIED, session.m_nLinkState.load());
    EXPECT_EQ(GetParam().version, session.VersionText());
    EXPECT_EQ(0u, session.m_bBoxTooOld.load());

    m_bus.Unplug(box);
    session.MonitorCycle();
    EXPECT_EQ(LINK_NONE, session.m_nLinkState.load());
    EXPECT_FALSE(m_bus.IsOpen(box));

    // Plugged in again, the box is found at the next cycle.
    AddBox();
    session.MonitorCycle();
    EXPECT_EQ(LINK_BOX_OPEN, session.m_nLinkState.load());

    std::vector<int> posts;
    for (const SPortEvent& event : port.EventsOf(EPortEvent::Post))
        posts.push_back(event.code);
    EXPECT_EQ(std::vector<int>(4, LINK_CODE_REFRESH), posts);
}

INSTANTIATE_TEST_SUITE_P(Targets, MonitorOverLibUsbTest,
    ::testing::Values(SMonitorCase{"ProgramBox", TARGET_BOX, 1, "EE460138"},
                      SMonitorCase{"Esc", TARGET_ESC, 2, "1020304"}),
    [](const ::testing::TestParamInfo<SMonitorCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quarn
