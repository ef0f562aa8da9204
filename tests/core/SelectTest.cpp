// Pressing SELECT through the session, as every front end does: the checks,
// the refusal kept as the outcome with the table's text and its line, and on
// acceptance the front end's own step before the update is requested.

#include "RowName.h"
#include "SessionRig.h"

#include "monitor/SelectCheck.h"

#include <gtest/gtest.h>

#include <functional>

namespace quarn::test {
namespace {

struct SSelectRow {
    const char* name;
    SEmulatedBoxConfig config = {};
    std::function<void(CSessionRig&)> before; // what happened before SELECT
    ESelectReason reason;
    std::string text; // kept as the refused outcome's text
};

void NoBox(CSessionRig& rig) { rig.m_box.Unplug(); }
void NoTarget(CSessionRig& rig) { rig.CycleUntilState(LINK_BOX_OPEN, 3); }
void EscChosenJustNow(CSessionRig& rig)
{
    rig.CycleUntilState(LINK_BOX_OPEN, 3);
    rig.m_session.SelectTarget(TARGET_ESC);
}
// The box's application does not start: the monitor's recovery finds its
// bootloader, and CMD_DONE brings it back in its bootloader again.
void BoxChosenInItsBootloader(CSessionRig& rig)
{
    rig.m_session.SelectTarget(TARGET_BOX);
    for (int cycle = 0; cycle < 12 || !rig.m_session.Link().IsOpen(); ++cycle)
        rig.m_session.WorkerCycle();
}
// The ESC is asked for through the box: the box is recovered at every
// cycle, and is off the bus while it restarts in its bootloader.
void EscChosenBehindABoxInItsBootloader(CSessionRig& rig)
{
    rig.m_session.SelectTarget(TARGET_ESC);
    for (int cycle = 0; cycle < 12 || !rig.m_session.Link().IsOpen(); ++cycle)
        rig.m_session.WorkerCycle();
}
void BoxChosenWhileItRestartsInItsBootloader(CSessionRig& rig)
{
    rig.m_session.SelectTarget(TARGET_BOX);
    for (int cycle = 0; cycle < 12 || rig.m_session.Link().IsOpen(); ++cycle)
        rig.m_session.WorkerCycle();
}
void EscIdentifiedBehindAnOldBox(CSessionRig& rig)
{
    rig.m_session.SelectTarget(TARGET_ESC);
    rig.CycleUntilState(LINK_IDENTIFIED, 5);
}

SEmulatedBoxConfig InBootloader()
{
    SEmulatedBoxConfig config;
    config.startInBootloader = true;
    return config;
}

SEmulatedBoxConfig OldBox()
{
    SEmulatedBoxConfig config;
    config.boxVersion = {0x46, 0x01, 0x25};
    return config;
}

const SSelectRow ROWS[] = {
    {.name = "no box",
     .before = NoBox,
     .reason = ESelectReason::NoBoxFound,
     .text = "error handle\nNo programming box was found."},
    {.name = "no target chosen",
     .before = NoTarget,
     .reason = ESelectReason::NoTarget,
     .text = "Device Connection Error!\nNo device is chosen: choose PROGRAM BOX or ESC."},
    {.name = "ESC chosen just now",
     .before = EscChosenJustNow,
     .reason = ESelectReason::EscNotIdentified,
     .text = "Device Connection Error!\nThe ESC has not been identified yet: wait until its lamp is green."},
    {.name = "box in its bootloader",
     .config = InBootloader(),
     .before = BoxChosenInItsBootloader,
     .reason = ESelectReason::BoxInBootloaderOnly,
     .text = "Device Connection Error!\nThe programming box answers only in its bootloader: choose PROGRAM BOX, "
             "tick REPAIR MODE and load its firmware."},
    {.name = "ESC chosen behind a box in its bootloader",
     .config = InBootloader(),
     .before = EscChosenBehindABoxInItsBootloader,
     .reason = ESelectReason::BoxInBootloaderOnly,
     .text = "Device Connection Error!\nThe programming box answers only in its bootloader: choose PROGRAM BOX, "
             "tick REPAIR MODE and load its firmware."},
    {.name = "box in its bootloader, away while it restarts",
     .config = InBootloader(),
     .before = BoxChosenWhileItRestartsInItsBootloader,
     .reason = ESelectReason::BoxRestartingInBootloader,
     .text = "error handle\nThe programming box is restarting; it answered only in its bootloader. If its USB "
             "lamp keeps coming and going, choose PROGRAM BOX, tick REPAIR MODE and load its firmware."},
    {.name = "ESC behind a box too old",
     .config = OldBox(),
     .before = EscIdentifiedBehindAnOldBox,
     .reason = ESelectReason::BoxTooOld,
     .text = "The programming box version is too low, please upgrade the programming box to EE460138 or above."},
};

class SelectRefusalTest : public ::testing::TestWithParam<SSelectRow> { };

TEST_P(SelectRefusalTest, RefusalIsTheOutcomeAndNothingIsRequested)
{
    const SSelectRow& row = GetParam();
    CSessionRig rig(row.config);
    row.before(rig);
    bool stepRan = false;

    EXPECT_EQ(rig.m_session.Select([&] { stepRan = true; }), row.reason);

    EXPECT_FALSE(stepRan);
    EXPECT_FALSE(rig.m_session.IsUpdateRequested());
    EXPECT_EQ(rig.m_session.LastOutcome().result, EUpdateResult::Refused);
    EXPECT_EQ(rig.m_session.LastOutcome().text, row.text);
    EXPECT_EQ(SelectRefusalText(SelectRefusalRow(row.reason)), row.text);
}

INSTANTIATE_TEST_SUITE_P(Rows, SelectRefusalTest, ::testing::ValuesIn(ROWS), SRowName());

TEST(SelectTest, FrontEndsStepRunsBeforeTheUpdateIsRequested)
{
    CSessionRig rig;
    rig.m_session.SelectTarget(TARGET_ESC);
    ASSERT_TRUE(rig.CycleUntilState(LINK_IDENTIFIED, 5));
    bool requestedDuringStep = true;

    EXPECT_EQ(rig.m_session.Select([&] { requestedDuringStep = rig.m_session.IsUpdateRequested(); }),
              ESelectReason::None);

    EXPECT_FALSE(requestedDuringStep);
    EXPECT_TRUE(rig.m_session.IsUpdateRequested());
    // The worker's next turn runs the update (the dialog is cancelled) and
    // clears the request.
    rig.m_session.WorkerCycle();
    EXPECT_FALSE(rig.m_session.IsUpdateRequested());
    EXPECT_EQ(rig.m_port.EventsOf(EPortEvent::ChooseFile).size(), 1u);
}

} // namespace
} // namespace quarn::test
