// The box among other devices of its USB identity: the bootloader jump comes
// back to the box that was sent, not to the first device on the bus; after an
// update only the box that was loaded counts as back; and a device that never
// answered the box's recovery stops hiding the box behind it while it stays
// plugged in.

#include "HexFileFixture.h"

#include "emulator/EmulatedBox.h"
#include "emulator/EmulatedBus.h"
#include "emulator/ScriptedWindowPort.h"
#include "link/BoxLink.h"
#include "link/Clock.h"
#include "link/Protocol.h"
#include "monitor/SelectCheck.h"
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

// A box image of one page, the last one a box takes, with the device code at
// its end.
std::string OnePageImage()
{
    constexpr std::uint32_t PAGE = 29;
    std::vector<std::uint8_t> bytes(FLASH_PAGE_SIZE, 0x5A);
    bytes[507] = 0x83;
    bytes[508] = 0x01;
    bytes[509] = 0x00;
    bytes[510] = 0xFF;
    bytes[511] = 0xFF;
    return CHexFileBuilder().Block(PAGE * FLASH_PAGE_SIZE, bytes).End().Write();
}

// Before, the box beside answered the identification after the update, and
// the loaded box that never came back went unmentioned.
TEST(BoxAmongSeveral, AnotherBoxDoesNotStandInForTheOneLoaded)
{
    constexpr std::uint32_t LIMIT_MS = 3000;
    CVirtualClock clock;
    CEmulatedBox loaded(clock);
    CEmulatedBox beside(clock);
    loaded.SetDevices({BoxAt("1-1")});
    beside.SetDevices({BoxAt("1-2")});
    CEmulatedBus bus({&loaded, &beside});
    CScriptedWindowPort port;
    CSession session(bus, clock, port);
    session.WatchRestarts(LIMIT_MS);
    session.SelectTarget(TARGET_BOX);
    for (int cycle = 0; cycle < 10 && session.LinkState() != LINK_IDENTIFIED; ++cycle)
        session.WorkerCycle();
    ASSERT_EQ(session.LinkState(), LINK_IDENTIFIED);
    ASSERT_EQ(session.Link().m_strBusPath, "1-1");

    port.QueueFileAnswer(OnePageImage());
    ASSERT_EQ(session.Select(), ESelectReason::None);
    session.WorkerCycle();
    ASSERT_EQ(session.LastOutcome().result, EUpdateResult::Loaded);
    loaded.Unplug(); // and it never comes back
    const std::uint64_t besideWrites = beside.WriteCount();
    for (std::uint32_t cycle = 0; cycle < LIMIT_MS / MONITOR_CYCLE_MS + 3 && port.EventsOf(EPortEvent::Message).empty();
         ++cycle)
        session.WorkerCycle();

    const std::vector<SPortEvent> messages = port.EventsOf(EPortEvent::Message);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].text.find("the programming box has not been identified again"), std::string::npos)
        << messages[0].text;
    EXPECT_EQ(beside.WriteCount(), besideWrites) << "the box beside was taken for the one loaded";

    // Once the watch has ended, the box beside is as good as any.
    for (int cycle = 0; cycle < 10 && session.LinkState() != LINK_IDENTIFIED; ++cycle)
        session.WorkerCycle();
    EXPECT_EQ(session.LinkState(), LINK_IDENTIFIED);
    EXPECT_EQ(session.Link().m_strBusPath, "1-2");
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
    while (session.LinkState() != LINK_IDENTIFIED && cycles < 350) {
        session.WorkerCycle();
        ++cycles;
    }
    EXPECT_EQ(session.LinkState(), LINK_IDENTIFIED) << "after " << clock.NowMicros() / 1000 << " ms";
    EXPECT_EQ(session.VersionText(), "EE460138");
    EXPECT_EQ(session.Link().m_strBusPath, "1-2");
    EXPECT_EQ(Jumps(box), 1u) << "one recovery of the silent device, then it is passed over";
}

} // namespace
} // namespace quarn::test
