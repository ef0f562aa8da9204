// The box among other devices of its USB identity: the bootloader jump comes
// back to the box that was sent, not to the first device on the bus, and a
// device that never answered the box's recovery stops hiding the box behind
// it while it stays plugged in.

#include "emulator/EmulatedBox.h"
#include "emulator/EmulatedBus.h"
#include "emulator/ScriptedWindowPort.h"
#include "link/BoxLink.h"
#include "link/Clock.h"
#include "monitor/Session.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quarn::test {
namespace {

SEmulatedDevice BoxAt(const std::string& path, bool failOpen = false)
{
    SEmulatedDevice device;
    device.failOpen = failOpen;
    device.isBox = true;
    device.busPath = path;
    return device;
}

// A device of the box's USB identity that opens and never answers.
SEmulatedDevice SilentAt(const std::string& path)
{
    SEmulatedDevice device;
    device.busPath = path;
    return device;
}

std::size_t Jumps(CEmulatedBox& box)
{
    const auto writes = box.Transcript();
    const std::vector<std::uint8_t> jump(CMD_BOX_JUMP.begin(), CMD_BOX_JUMP.end());
    return std::size_t(std::count(writes.begin(), writes.end(), jump));
}

TEST(BoxAmongSeveral, TheJumpReopensTheSameBox)
{
    CVirtualClock clock;
    CEmulatedBox first(clock);
    CEmulatedBox second(clock);
    // The first box is held elsewhere while the link opens, so the second is taken.
    first.SetDevices({BoxAt("1-1", true)});
    second.SetDevices({BoxAt("1-2")});
    CEmulatedBus bus({&first, &second});
    CBoxLink link(bus, clock);
    ASSERT_TRUE(link.OpenBox());
    EXPECT_EQ(link.m_strBusPath, "1-2");
    first.SetDevices({BoxAt("1-1")});

    EXPECT_TRUE(link.JumpToBootloader());
    EXPECT_EQ(link.m_strBusPath, "1-2");
    EXPECT_TRUE(second.InBootloader());
    EXPECT_FALSE(first.InBootloader());
    EXPECT_EQ(first.WriteCount(), 0u) << "the first box heard nothing";
}

TEST(BoxAmongSeveral, APassedOverDeviceCountsAgainOnceItLeftTheBus)
{
    CVirtualClock clock;
    CEmulatedBox box(clock);
    box.SetDevices({SilentAt("1-1"), BoxAt("1-2")});
    CBoxLink link(box, clock);
    ASSERT_TRUE(link.OpenBox());
    EXPECT_EQ(link.m_strBusPath, "1-1");
    link.PassOver();
    link.CloseBox();
    ASSERT_TRUE(link.OpenBox());
    EXPECT_EQ(link.m_strBusPath, "1-2") << "passed over while it stays plugged in";
    link.CloseBox();

    box.SetDevices({BoxAt("1-2")});
    ASSERT_TRUE(link.OpenBox());
    link.CloseBox();
    box.SetDevices({SilentAt("1-1"), BoxAt("1-2")});
    ASSERT_TRUE(link.OpenBox());
    EXPECT_EQ(link.m_strBusPath, "1-1") << "plugged in again, it is a new device";
}

// Before, the silent device was opened again after every failed recovery and
// hid the box for good, receiving a jump command each time.
TEST(BoxAmongSeveral, ASilentDeviceGivenUpOnNoLongerHidesTheBox)
{
    CVirtualClock clock;
    CEmulatedBox box(clock);
    box.SetDevices({SilentAt("1-1"), BoxAt("1-2")});
    CScriptedWindowPort port;
    CSession session(box, clock, port);
    session.SelectTarget(TARGET_BOX);
    int cycles = 0;
    while (session.m_nLinkState != LINK_IDENTIFIED && cycles < 350) {
        session.WorkerCycle();
        ++cycles;
    }
    EXPECT_EQ(session.m_nLinkState.load(), LINK_IDENTIFIED) << "after " << clock.NowMicros() / 1000 << " ms";
    EXPECT_EQ(session.VersionText(), "EE460138");
    EXPECT_EQ(session.Link().m_strBusPath, "1-2");
    EXPECT_EQ(Jumps(box), 1u) << "one recovery of the silent device, then it is passed over";
}

} // namespace
} // namespace quarn::test
