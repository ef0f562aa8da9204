// The monitor step and the worker's cycle: finding, keeping and dropping the
// box, requests from the window, the 300 ms padding and the update hand-off.

#include "SessionFixture.h"

#include "link/Protocol.h"

#include <thread>

namespace quarn::test {
namespace {

using MonitorTest = SessionFixture;

const std::vector<std::uint8_t> VERSION_QUERY = {CMD_BOX_VERSION};
const std::vector<std::uint8_t> JUMP(CMD_BOX_JUMP.begin(), CMD_BOX_JUMP.end());

TEST_F(MonitorTest, WithoutABoxNothingIsPostedAndTheSearchRepeats)
{
    box.Unplug();
    for (int i = 0; i < 5; ++i)
        Session().WorkerCycle();
    EXPECT_EQ(Session().m_nLinkState, LINK_NONE);
    EXPECT_TRUE(PostedCodes().empty());
    EXPECT_EQ(clock.NowMicros(), 5u * 300'000u) << "each cycle is padded to 300 ms";
}

TEST_F(MonitorTest, FoundBoxIsKeptAliveWithTheVersionQuery)
{
    Session().MonitorCycle();
    EXPECT_EQ(Session().m_nLinkState, LINK_BOX_OPEN);
    EXPECT_EQ(PostedCodes(), std::vector<int>{LINK_CODE_REFRESH});
    EXPECT_EQ(box.WriteCount(), 0u) << "the step that opens the box sends nothing";

    for (int i = 0; i < 3; ++i)
        Session().MonitorCycle();
    EXPECT_EQ(box.Transcript(), std::vector<std::vector<std::uint8_t>>(3, VERSION_QUERY));
    EXPECT_EQ(PostedCodes().size(), 1u);
}

TEST_F(MonitorTest, SilentBoxStaysOpenWhileNoTargetIsChosen)
{
    box.Config().boxVersion = {0, 0, 0};
    Session().MonitorCycle();
    box.InjectFault({EFault::NoReply, 1});
    box.InjectFault({EFault::NoReply, 2});
    Session().MonitorCycle();
    Session().MonitorCycle();
    EXPECT_EQ(Session().m_nLinkState, LINK_BOX_OPEN);
    EXPECT_TRUE(Session().Link().IsOpen());
}

TEST_F(MonitorTest, UnpluggedBoxIsDroppedAndFoundAgain)
{
    Session().MonitorCycle();
    box.Unplug();
    Session().MonitorCycle();
    EXPECT_EQ(Session().m_nLinkState, LINK_NONE);
    EXPECT_EQ(Session().Link().m_hDevice.load(), INVALID_HANDLE);
    EXPECT_EQ(PostedCodes(), (std::vector<int>{LINK_CODE_REFRESH, LINK_CODE_REFRESH}));
    box.Plug();
    Session().MonitorCycle();
    EXPECT_EQ(Session().m_nLinkState, LINK_BOX_OPEN);
}

// The window is told, although it greyed its lamps itself: only then does it
// empty the version text of the device that is no longer chosen.
TEST_F(MonitorTest, WindowRequestLowersTheStateAndTellsTheWindow)
{
    Session().m_nTarget = TARGET_BOX;
    ASSERT_TRUE(StepUntilState(LINK_IDENTIFIED));
    const std::size_t posts = PostedCodes().size();
    Session().m_nTarget = TARGET_ESC;
    Session().m_nLinkStateRequest = LINK_BOX_OPEN;
    Session().m_nProbePhase = 1;
    Session().MonitorCycle();
    EXPECT_EQ(Session().m_nLinkStateRequest, LINK_REQUEST_NONE);
    EXPECT_EQ(Session().m_nProbePhase, 1) << "phase 0 ran: the box check moved it on";
    EXPECT_EQ(Session().m_nLinkState, LINK_BOX_OPEN);
    ASSERT_EQ(PostedCodes().size(), posts + 1);
    EXPECT_EQ(PostedCodes().back(), LINK_CODE_REFRESH);
}

TEST_F(MonitorTest, StepOf300MsOrMoreIsNotPadded)
{
    box.Config().escAttached = false;
    box.Config().restartMs = 60'000; // the recovery's 30 reconnection attempts run long
    Session().m_nTarget = TARGET_ESC;
    Session().WorkerCycle(); // opens
    box.InjectFault({EFault::NoReply, box.WriteCount() + 1});
    const std::uint64_t slept = clock.SleptMicros();
    Session().WorkerCycle(); // box check fails: recovery, several seconds
    const std::uint64_t sleptInStep = clock.SleptMicros() - slept;
    // The box check's 100 polls and the 30 reconnection pauses; no padding.
    EXPECT_EQ(sleptInStep, 100u * 1000u + 30u * 100'000u);
}

TEST_F(MonitorTest, PaddingIsRightAcrossTheTickWrap)
{
    CVirtualClock wrapping(0xFFFFFFFFu - 100);
    CEmulatedBox wrappedBox(wrapping);
    CScriptedWindowPort wrappedPort;
    CSession session(wrappedBox, wrapping, wrappedPort);
    session.WorkerCycle();
    for (int i = 0; i < 3; ++i)
        session.WorkerCycle();
    EXPECT_NEAR(double(wrapping.NowMicros()) / 1000.0, 4 * 300.0, 2.0);
}

TEST_F(MonitorTest, UpdateRunsRightAfterTheStepAndGivesTheControlsBack)
{
    Session().WorkerCycle();
    Session().m_nTarget = TARGET_ESC;
    Session().m_bStartUpdate = 1; // the vx procedure asks for a file: none is chosen
    const std::uint64_t slept = clock.SleptMicros();
    Session().WorkerCycle();
    EXPECT_EQ(Session().m_bStartUpdate, 0u);
    EXPECT_EQ(port.EventsOf(EPortEvent::EnableControls).size(), 1u);
    // Only the reply waits of the step slept: no padding after an update.
    EXPECT_LT(clock.SleptMicros() - slept, 100'000u);
    const auto events = port.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back().kind, EPortEvent::EnableControls);
}

TEST_F(MonitorTest, StoppedWorkerEndsAndClosesTheBox)
{
    CRealClock realClock;
    CEmulatedBox realBox(realClock);
    CScriptedWindowPort realPort;
    CSession session(realBox, realClock, realPort);
    session.StartWorker();
    while (session.m_nLinkState != LINK_BOX_OPEN)
        std::this_thread::yield();
    const UsbHandle handle = session.Link().m_hDevice;
    session.StopWorker();
    EXPECT_FALSE(session.Link().IsOpen());
    std::uint32_t queued = 0, status = 0;
    EXPECT_NE(realBox.CheckRxQueue(handle, queued, status), USB_SUCCESS) << "the box handle was not closed";
}

class RepairBoxTest : public SessionFixture {
protected:
    void SetUp() override
    {
        port.m_bRepair = true;
        Session().m_nTarget = TARGET_BOX;
        Session().MonitorCycle(); // opens
    }
};

TEST_F(RepairBoxTest, BoxInItsBootloaderShowsUnknownVersion)
{
    ASSERT_TRUE(StepUntilState(LINK_IDENTIFIED, 5));
    EXPECT_EQ(Session().VersionText(), "Unknown Version");
    EXPECT_EQ(CountWrites(JUMP), 1u) << "the application was sent to its bootloader once";
    const std::size_t posts = PostedCodes().size();
    Session().MonitorCycle();
    EXPECT_EQ(PostedCodes().size(), posts) << "an unchanged identification posts nothing";
}

TEST_F(RepairBoxTest, BoxThatNeverEntersItsBootloaderIsDroppedAtTheThirdFailure)
{
    box.Config().restartMs = 600'000;
    Session().MonitorCycle();
    EXPECT_EQ(CountWrites(JUMP), 1u);
    EXPECT_EQ(Session().m_nFailCount, 1u);
    Session().MonitorCycle();
    EXPECT_EQ(Session().m_nFailCount, 2u);
    EXPECT_EQ(Session().m_nLinkState, LINK_BOX_OPEN);
    Session().MonitorCycle();
    EXPECT_EQ(Session().m_nFailCount, 0u);
    EXPECT_EQ(Session().m_nLinkState, LINK_NONE);
}

} // namespace
} // namespace quarn::test
