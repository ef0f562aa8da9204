// An update rests on the device identified for the choice made now: SELECT
// refuses a link state left from another target or REPAIR MODE setting, and
// the worker asks the device again, right before the first command, whether
// it is still the one identified.

#include "RowName.h"
#include "SessionRig.h"

#include "link/Protocol.h"
#include "monitor/SelectCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace quarn::test {
namespace {

// Two data records of two bytes each, at addresses 0 and 2, then the end record. The sums fit:
// 02+11+22 = 35 gives CB, and 02+02+33+44 = 7B gives 85.
constexpr char ESC_FILE[] = ":020000001122CB\n:02000200334485\n:00000001FF\n";

SEmulatedBoxConfig OldBox()
{
    SEmulatedBoxConfig config;
    config.boxVersion = {0x46, 0x01, 0x25};
    return config;
}

// Chooses the target and runs the worker by hand until the session reports it identified, giving
// up after 20 cycles. At least one cycle runs even if the target was identified before. The repair
// flag is only compared; a caller that wants REPAIR MODE must tick it on the port.
bool IdentifyByCycles(CSessionRig& rig, std::uint8_t target, bool repair = false)
{
    rig.m_session.SelectTarget(target);
    for (int cycle = 0; cycle < 20; ++cycle) {
        rig.m_session.WorkerCycle();
        if (rig.m_session.IsIdentifiedFor(target, repair))
            return true;
    }
    return false;
}

struct SQuickClick {
    const char* name;
    SEmulatedBoxConfig box;
    std::uint8_t identified;
    std::function<void(CSessionRig&)> click; // what the user does just before SELECT
    ESelectRefusal afterIdentification;      // SELECT once the monitor has caught up
};

// The first two rows make the same click and differ only in the box, so the refusal for an old box
// is seen to come after identification and not in place of NotIdentified.
const SQuickClick QUICK_CLICKS[] = {
    {.name = "ESC chosen after the box was identified",
     .box = {},
     .identified = TARGET_BOX,
     .click = [](CSessionRig& rig) { rig.m_session.SelectTarget(TARGET_ESC); },
     .afterIdentification = ESelectRefusal::None},
    {.name = "ESC chosen after the box was identified, box too old",
     .box = OldBox(),
     .identified = TARGET_BOX,
     .click = [](CSessionRig& rig) { rig.m_session.SelectTarget(TARGET_ESC); },
     .afterIdentification = ESelectRefusal::BoxTooOld},
    {.name = "box chosen after the ESC was identified",
     .box = {},
     .identified = TARGET_ESC,
     .click = [](CSessionRig& rig) { rig.m_session.SelectTarget(TARGET_BOX); },
     .afterIdentification = ESelectRefusal::None},
    {.name = "REPAIR MODE ticked after the ESC was identified",
     .box = {},
     .identified = TARGET_ESC,
     .click =
         [](CSessionRig& rig) {
             // The tick comes first and its handler second. The last row leaves the handler out,
             // so there SELECT has only the port's checkbox to tell it that the identification is
             // out of date.
             rig.m_port.m_bRepair = true;
             rig.m_session.RepairToggled();
         },
     .afterIdentification = ESelectRefusal::None},
    {.name = "REPAIR MODE ticked, its handler not yet run",
     .box = {},
     .identified = TARGET_ESC,
     .click = [](CSessionRig& rig) { rig.m_port.m_bRepair = true; },
     .afterIdentification = ESelectRefusal::None},
};

class SelectAfterAClickTest : public ::testing::TestWithParam<SQuickClick> { };

TEST_P(SelectAfterAClickTest, IsRefusedUntilTheNewChoiceIsIdentified)
{
    const SQuickClick& row = GetParam();
    CSessionRig rig(row.box);
    ASSERT_TRUE(IdentifyByCycles(rig, row.identified));
    row.click(rig);
    // No worker cycle has run since the click, so the link state is still the one left by the
    // earlier choice.
    EXPECT_EQ(CheckSelect(rig.m_session), ESelectRefusal::NotIdentified);

    // The worker's next steps identify what is chosen now.
    const std::uint8_t target = rig.m_session.Target();
    // Target and tick are read after the click, so the loop waits for the new choice.
    // IdentifyByCycles would not do here, because it calls SelectTarget itself and so would make
    // the choice a second time.
    const bool repair = rig.m_port.IsRepairChecked();
    // Running out of cycles is not reported here; it shows as a wrong refusal in the check below.
    for (int cycle = 0; cycle < 20 && !rig.m_session.IsIdentifiedFor(target, repair); ++cycle)
        rig.m_session.WorkerCycle();
    EXPECT_EQ(CheckSelect(rig.m_session), row.afterIdentification);
}

INSTANTIATE_TEST_SUITE_P(Clicks, SelectAfterAClickTest, ::testing::ValuesIn(QUICK_CLICKS), SRowName());

struct SStaleChoice {
    const char* name;
    std::function<void(CSessionRig&)> change; // made while the file dialog is open
    EUpdateResult result;
};

// The first row is the control: with nothing changed the update must load, which shows that the
// refusals in the other rows come from the change.
const SStaleChoice STALE_CHOICES[] = {
    {.name = "nothing changed", .change = [](CSessionRig&) {}, .result = EUpdateResult::Loaded},
    {.name = "ESC unplugged",
     .change = [](CSessionRig& rig) { rig.m_box.Config().escAttached = false; },
     .result = EUpdateResult::Refused},
    {.name = "another ESC that takes records",
     .change =
         [](CSessionRig& rig) {
             rig.m_box.Config().escInfo
                 = {0x01, 0x02, 0x03, 0x04, ESC_PROTOCOL_UPD1[0], ESC_PROTOCOL_UPD1[1], ESC_PROTOCOL_UPD1[2], 0x00};
         },
     .result = EUpdateResult::Refused},
    {.name = "another ESC with other firmware",
     .change = [](CSessionRig& rig) { rig.m_box.Config().escInfo[3] = 0x09; },
     .result = EUpdateResult::Refused},
    {.name = "REPAIR MODE ticked",
     .change = [](CSessionRig& rig) { rig.m_port.m_bRepair = true; },
     .result = EUpdateResult::Refused},
    {.name = "box unplugged", .change = [](CSessionRig& rig) { rig.m_box.Unplug(); }, .result = EUpdateResult::Refused},
};

// Here SELECT has already passed and the device or the setting changes afterwards, so only the
// worker's own check can stop the update.
class StaleChoiceTest : public ::testing::TestWithParam<SStaleChoice> { };

TEST_P(StaleChoiceTest, UpdateStartsOnlyOnTheDeviceStillIdentified)
{
    const SStaleChoice& row = GetParam();
    CSessionRig rig;
    ASSERT_TRUE(IdentifyByCycles(rig, TARGET_ESC));
    ASSERT_EQ(CheckSelect(rig.m_session), ESelectRefusal::None);
    // The answer must be queued before RunUpdate, which asks for the file during its run.
    rig.m_port.QueueFileAnswer(rig.m_files.WriteFile("esc.vx", ESC_FILE));
    std::uint64_t writesAtChoice = 0;
    // The observer holds references to locals of this test, which outlive the RunUpdate call
    // below.
    rig.m_port.SetObserver([&](const SPortEvent& event) {
        if (event.kind != EPortEvent::ChooseFile)
            return;
        // Counted before the change is made, so whatever the worker sends after the choice is
        // among the writes looked at below.
        writesAtChoice = rig.m_box.WriteCount();
        row.change(rig);
    });

    const SUpdateOutcome outcome = rig.m_session.RunUpdate();

    EXPECT_EQ(outcome.result, row.result);
    EXPECT_EQ(rig.m_session.LastOutcome().result, row.result);
    const std::vector<Bytes> writes = rig.WritesSince(writesAtChoice);
    // Only a write that is exactly the one start or erase byte counts. The worker may still send
    // its identification queries, so the test does not ask for silence on the link.
    const bool updateCommandSent = std::any_of(writes.begin(), writes.end(), [](const Bytes& write) {
        return write == Bytes{CMD_START_UPDATE} || write == Bytes{CMD_ERASE_FLASH};
    });
    if (row.result == EUpdateResult::Refused) {
        EXPECT_EQ(outcome.text, TEXT_DEVICE_CONNECTION_ERROR);
        // The ASSERT also guards the [0] on the next line, which needs a message to be there.
        ASSERT_EQ(rig.MessageTexts(), std::vector<std::string>{TEXT_DEVICE_CONNECTION_ERROR});
        EXPECT_EQ(rig.m_port.EventsOf(EPortEvent::Message)[0].icon, EMessageIcon::Error);
        EXPECT_FALSE(updateCommandSent);
        EXPECT_FALSE(rig.m_box.EscErased());
        // The lamps go grey until the monitor has identified the device anew.
        EXPECT_NE(rig.m_session.LinkState(), LINK_IDENTIFIED);
    } else {
        // Keeps the refusal branch honest: if the command bytes were not recognised in the writes,
        // this row would fail.
        EXPECT_TRUE(updateCommandSent);
        EXPECT_TRUE(rig.m_box.EscImageComplete());
    }
}

INSTANTIATE_TEST_SUITE_P(WhileTheDialogIsOpen, StaleChoiceTest, ::testing::ValuesIn(STALE_CHOICES), SRowName());

// A box update asks the box for its version again before the jump.
TEST(UpdateGateTest, BoxUpdateIsRefusedWhenTheBoxIsNoLongerTheOneIdentified)
{
    CSessionRig rig;
    ASSERT_TRUE(IdentifyByCycles(rig, TARGET_BOX));
    // Replaces the version on the emulated box only; the session still holds the one it
    // identified.
    rig.m_box.Config().boxVersion = {0x46, 0x01, 0x30};
    EXPECT_FALSE(rig.m_session.ConfirmDevice(EUpdateKind::Box));
    EXPECT_NE(rig.m_session.LinkState(), LINK_IDENTIFIED);
    // Identifying again takes in the new version, so the same ConfirmDevice call that failed above
    // now succeeds.
    EXPECT_TRUE(IdentifyByCycles(rig, TARGET_BOX));
    EXPECT_TRUE(rig.m_session.ConfirmDevice(EUpdateKind::Box));
    // The box has just been confirmed for a box update, yet a Vx update is refused, so a
    // confirmation holds for one kind only.
    EXPECT_FALSE(rig.m_session.ConfirmDevice(EUpdateKind::Vx));
}

} // namespace
} // namespace quarn::test
