// The monitor step and the worker's cycle: finding, keeping and dropping the
// box, requests from the window, the 300 ms padding and the update hand-off.

#include "SessionRig.h"

#include "link/Protocol.h"
#include "monitor/SelectCheck.h"

#include <gtest/gtest.h>

#include <thread>

namespace quarn::test {
namespace {

using MonitorTest = CSessionRigTest;

const std::vector<std::uint8_t> VERSION_QUERY = {CMD_BOX_VERSION};
const std::vector<std::uint8_t> JUMP(CMD_BOX_JUMP.begin(), CMD_BOX_JUMP.end());

TEST_F(MonitorTest, WithoutABoxNothingIsPostedAndTheSearchRepeats)
{
    m_rig.m_box.Unplug();
    for (int i = 0; i < 5; ++i)
        m_rig.m_session.WorkerCycle();
    EXPECT_EQ(m_rig.m_session.LinkState(), LINK_NONE);
    EXPECT_TRUE(m_rig.PostedCodes().empty());
    EXPECT_EQ(m_rig.m_clock.NowMicros(), 5u * 300'000u) << "each cycle is padded to 300 ms";
}

// Opening takes a step of its own; the version query starts with the next one. The window is told
// only when the state changes, so the three later steps add no post.
TEST_F(MonitorTest, FoundBoxIsKeptAliveWithTheVersionQuery)
{
    m_rig.m_session.MonitorCycle();
    EXPECT_EQ(m_rig.m_session.LinkState(), LINK_BOX_OPEN);
    EXPECT_EQ(m_rig.PostedCodes(), std::vector<int>{LINK_CODE_REFRESH});
    EXPECT_EQ(m_rig.m_box.WriteCount(), 0u) << "the step that opens the box sends nothing";

    for (int i = 0; i < 3; ++i)
        m_rig.m_session.MonitorCycle();
    EXPECT_EQ(m_rig.m_box.Transcript(), std::vector<std::vector<std::uint8_t>>(3, VERSION_QUERY));
    EXPECT_EQ(m_rig.PostedCodes().size(), 1u);
}

TEST_F(MonitorTest, SilentBoxStaysOpenWhileNoTargetIsChosen)
{
    m_rig.m_box.Config().boxVersion = {0, 0, 0};
    m_rig.m_session.MonitorCycle();
    // Faults are tied to the number of the write, counted from 1. The opening step writes nothing,
    // so the queries of the next two steps are writes 1 and 2.
    m_rig.m_box.InjectFault({EFault::NoReply, 1});
    m_rig.m_box.InjectFault({EFault::NoReply, 2});
    m_rig.m_session.MonitorCycle();
    m_rig.m_session.MonitorCycle();
    EXPECT_EQ(m_rig.m_session.LinkState(), LINK_BOX_OPEN);
    EXPECT_TRUE(m_rig.m_session.Link().IsOpen());
}

// Losing the box is a change of state too, which accounts for the second post. No reset is needed
// between losing the box and finding it again.
TEST_F(MonitorTest, UnpluggedBoxIsDroppedAndFoundAgain)
{
    m_rig.m_session.MonitorCycle();
    m_rig.m_box.Unplug();
    m_rig.m_session.MonitorCycle();
    EXPECT_EQ(m_rig.m_session.LinkState(), LINK_NONE);
    EXPECT_EQ(m_rig.m_session.Link().m_hDevice.load(), INVALID_HANDLE);
    EXPECT_EQ(m_rig.PostedCodes(), (std::vector<int>{LINK_CODE_REFRESH, LINK_CODE_REFRESH}));
    m_rig.m_box.Plug();
    m_rig.m_session.MonitorCycle();
    EXPECT_EQ(m_rig.m_session.LinkState(), LINK_BOX_OPEN);
}

// The window is told, although it greyed its lamps itself: only then does it
// empty the version text of the device that is no longer chosen.
TEST_F(MonitorTest, WindowRequestLowersTheStateAndTellsTheWindow)
{
    m_rig.m_session.SelectTarget(TARGET_BOX);
    ASSERT_TRUE(m_rig.StepUntilState(LINK_IDENTIFIED));
    // Identification has already posted, so only the posts beyond this count belong to the
    // request.
    const std::size_t posts = m_rig.PostedCodes().size();
    m_rig.m_state.SetTarget(TARGET_ESC);
    // This only records the request. The next MonitorCycle carries it out and sets it back to
    // LINK_REQUEST_NONE.
    m_rig.m_state.RequestLinkState(LINK_BOX_OPEN);
    m_rig.m_state.SetProbePhase(1);
    m_rig.m_session.MonitorCycle();
    EXPECT_EQ(m_rig.m_state.LinkStateRequest(), LINK_REQUEST_NONE);
    EXPECT_EQ(m_rig.m_state.ProbePhase(), 1) << "phase 0 ran: the box check moved it on";
    EXPECT_EQ(m_rig.m_session.LinkState(), LINK_BOX_OPEN);
    ASSERT_EQ(m_rig.PostedCodes().size(), posts + 1);
    EXPECT_EQ(m_rig.PostedCodes().back(), LINK_CODE_REFRESH);
}

TEST_F(MonitorTest, StepOf300MsOrMoreIsNotPadded)
{
    m_rig.m_box.Config().escAttached = false;
    // A restart of 60 s outlasts the 30 pauses of 100 ms, 3 s together, so the box does not come
    // back during the recovery.
    m_rig.m_box.Config().restartMs = 60'000; // the recovery's 30 reconnection attempts run long
    m_rig.m_session.SelectTarget(TARGET_ESC);
    m_rig.m_session.WorkerCycle(); // opens
    // Aims at the next write, the box check of the coming cycle.
    m_rig.m_box.InjectFault({EFault::NoReply, m_rig.m_box.WriteCount() + 1});
    const std::uint64_t slept = m_rig.m_clock.SleptMicros();
    m_rig.m_session.WorkerCycle(); // box check fails: recovery, several seconds
    // Expected is 100 ms of polling plus 3000 ms of pauses, 3.1 s in all. That is beyond 300 ms,
    // so padding would show up as extra sleep.
    const std::uint64_t sleptInStep = m_rig.m_clock.SleptMicros() - slept;
    // The box check's 100 polls and the 30 reconnection pauses; no padding.
    EXPECT_EQ(sleptInStep, 100u * 1000u + 30u * 100'000u);
}

TEST_F(MonitorTest, PaddingIsRightAcrossTheTickWrap)
{
    // The tick counter starts 100 ms before its 32-bit end and wraps within the first cycle.
    // Elapsed time has to be an unsigned difference; comparing the tick values directly would pad
    // wrongly. NowMicros counts from zero regardless, so four cycles give 1200 ms.
    CSessionRig wrapped({}, 0xFFFFFFFFu - 100);
    wrapped.m_session.WorkerCycle();
    for (int i = 0; i < 3; ++i)
        wrapped.m_session.WorkerCycle();
    EXPECT_NEAR(double(wrapped.m_clock.NowMicros()) / 1000.0, 4 * 300.0, 2.0);
}

TEST_F(MonitorTest, UpdateRunsRightAfterTheStepAndGivesTheControlsBack)
{
    m_rig.m_session.SelectTarget(TARGET_ESC);
    ASSERT_TRUE(m_rig.CycleUntilState(LINK_IDENTIFIED, 5));
    // Drops the events of the identification, so that those checked below come from the update.
    m_rig.m_port.ClearEvents();
    // Select only requests the update; the WorkerCycle below runs it, and it ends early for want
    // of a file. The controls have to come back on that path too, once and as the last event.
    ASSERT_EQ(m_rig.m_session.Select(), ESelectReason::None); // the vx procedure asks for a file: none is chosen
    const std::uint64_t slept = m_rig.m_clock.SleptMicros();
    m_rig.m_session.WorkerCycle();
    EXPECT_FALSE(m_rig.m_session.IsUpdateRequested());
    EXPECT_EQ(m_rig.m_port.EventsOf(EPortEvent::EnableControls).size(), 1u);
    // Only the reply waits of the step slept: no padding after an update.
    EXPECT_LT(m_rig.m_clock.SleptMicros() - slept, 100'000u);
    const auto events = m_rig.m_port.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back().kind, EPortEvent::EnableControls);
}

// Uses the real clock and a real thread, unlike the tests above, because starting and stopping the
// worker is what is tested.
TEST_F(MonitorTest, StoppedWorkerEndsAndClosesTheBox)
{
    CRealClock realClock;
    CEmulatedBox realBox(realClock);
    CScriptedWindowPort realPort;
    CSession session(realBox, realClock, realPort);
    session.StartWorker();
    while (session.LinkState() != LINK_BOX_OPEN)
        std::this_thread::yield();
    // Taken before the stop, so that the box can still be asked about this handle once the session
    // has let go of it.
    const UsbHandle handle = session.Link().m_hDevice;
    session.StopWorker();
    EXPECT_FALSE(session.Link().IsOpen());
    std::uint32_t queued = 0, status = 0;
    EXPECT_NE(realBox.CheckRxQueue(handle, queued, status), USB_SUCCESS) << "the box handle was not closed";
}

class RepairBoxTest : public CSessionRigTest {
protected:
    // Repair mode and target are set before the first step. That step only opens the box, so the
    // first step of each test is already the identification.
    void SetUp() override
    {
        m_rig.m_port.m_bRepair = true;
        m_rig.m_session.SelectTarget(TARGET_BOX);
        m_rig.m_session.MonitorCycle(); // opens
    }
};

TEST_F(RepairBoxTest, BoxInItsBootloaderShowsUnknownVersion)
{
    ASSERT_TRUE(m_rig.StepUntilState(LINK_IDENTIFIED, 5));
    EXPECT_EQ(m_rig.m_session.VersionText(), "Unknown Version");
    EXPECT_EQ(m_rig.CountWrites(JUMP), 1u) << "the application was sent to its bootloader once";
    const std::size_t posts = m_rig.PostedCodes().size();
    m_rig.m_session.MonitorCycle();
    EXPECT_EQ(m_rig.PostedCodes().size(), posts) << "an unchanged identification posts nothing";
}

// With a restart of ten minutes the box stays away after the jump. The failure count goes 1, 2 and
// then back to 0, because the third failure drops the box and starts the count afresh.
TEST_F(RepairBoxTest, BoxThatNeverEntersItsBootloaderIsDroppedAtTheThirdFailure)
{
    m_rig.m_box.Config().restartMs = 600'000;
    m_rig.m_session.MonitorCycle();
    EXPECT_EQ(m_rig.CountWrites(JUMP), 1u);
    EXPECT_EQ(m_rig.m_state.FailCount(), 1u);
    m_rig.m_session.MonitorCycle();
    EXPECT_EQ(m_rig.m_state.FailCount(), 2u);
    EXPECT_EQ(m_rig.m_session.LinkState(), LINK_BOX_OPEN);
    m_rig.m_session.MonitorCycle();
    EXPECT_EQ(m_rig.m_state.FailCount(), 0u);
    EXPECT_EQ(m_rig.m_session.LinkState(), LINK_NONE);
}

} // namespace
} // namespace quarn::test
