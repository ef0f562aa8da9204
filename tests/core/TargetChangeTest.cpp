// The user may change the target or REPAIR MODE at any moment, also while
// the worker is in the middle of identifying a device. Whatever the moment,
// link state 2, the version text and the ESC's update protocol must belong to
// the target and mode chosen now: a wrong pairing lets SELECT run one device's
// update procedure on another. Each row switches at every host write of the
// identification and checks the session after every following cycle.

#include "RowName.h"
#include "SessionRig.h"

#include <gtest/gtest.h>

using namespace quarn;
using namespace quarn::test;

namespace {

struct SChoice {
    std::uint8_t target;
    bool repair;
};

struct SSwitchCase {
    const char* name;
    SChoice from;
    SChoice to;
};

// The ESC behind the box speaks binary records, so a protocol left over from
// a probe of something else shows as the vx value.
constexpr std::uint8_t ESC_PROTOCOL_RECORDS = 1;
constexpr int CYCLES_AFTER_SWITCH = 40;

std::string ExpectedVersion(const SChoice& choice)
{
    if (choice.target == TARGET_ESC)
        return "1020304";
    return choice.repair ? "Unknown Version" : "EE460138";
}

void Choose(CSessionRig& rig, const SChoice& choice)
{
    rig.m_session.SelectTarget(choice.target);
    if (rig.m_port.m_bRepair != choice.repair) {
        rig.m_port.m_bRepair = choice.repair;
        rig.m_session.RepairToggled();
    }
}

// Empty when the session is consistent with `choice`.
std::string Inconsistency(CSessionRig& rig, const SChoice& choice)
{
    CSession& session = rig.m_session;
    if (session.LinkState() != LINK_IDENTIFIED)
        return {};
    if (session.VersionText() != ExpectedVersion(choice))
        return "identified with version " + session.VersionText();
    if (choice.target == TARGET_ESC && session.EscProtocol() != ESC_PROTOCOL_RECORDS)
        return "ESC identified with protocol " + std::to_string(session.EscProtocol());
    return {};
}

// Host writes until the first choice is identified, counted from the start.
std::uint64_t WritesToIdentify(const SChoice& choice)
{
    CSessionRig rig(RecordEscConfig());
    Choose(rig, choice);
    return rig.CycleUntilState(LINK_IDENTIFIED, CYCLES_AFTER_SWITCH) ? rig.m_box.WriteCount() : 0;
}

class TargetChangeTest : public ::testing::TestWithParam<SSwitchCase> { };

TEST_P(TargetChangeTest, SessionAlwaysDescribesTheChoiceOfNow)
{
    const SSwitchCase& c = GetParam();
    const std::uint64_t writes = WritesToIdentify(c.from);
    ASSERT_GT(writes, 0u) << "the first choice is never identified";

    for (std::uint64_t at = 1; at <= writes; ++at) {
        SCOPED_TRACE("switch at host write " + std::to_string(at));
        CSessionRig rig(RecordEscConfig());
        Choose(rig, c.from);
        bool switched = false;
        rig.m_tap.m_afterWrite = [&](std::uint64_t index) {
            if (index == at && !switched) {
                switched = true;
                Choose(rig, c.to);
            }
        };
        int cycle = 0;
        while (!switched && cycle++ < CYCLES_AFTER_SWITCH)
            rig.m_session.WorkerCycle();
        ASSERT_TRUE(switched);

        for (int after = 0; after < CYCLES_AFTER_SWITCH; ++after) {
            rig.m_session.WorkerCycle();
            const std::string wrong = Inconsistency(rig, c.to);
            ASSERT_EQ(wrong, "") << "after cycle " << after + 1;
        }
        EXPECT_EQ(rig.m_session.LinkState(), LINK_IDENTIFIED) << "the new choice is never identified";
        // What the window last heard must show the new choice, not a stale text.
        const std::vector<SPortEvent> posts = rig.m_port.EventsOf(EPortEvent::Post);
        ASSERT_FALSE(posts.empty());
        EXPECT_EQ(posts.back().code, LINK_CODE_REFRESH);
    }
}

constexpr SChoice BOX = {.target = TARGET_BOX, .repair = false};
constexpr SChoice BOX_REPAIR = {.target = TARGET_BOX, .repair = true};
constexpr SChoice ESC = {.target = TARGET_ESC, .repair = false};
constexpr SChoice ESC_REPAIR = {.target = TARGET_ESC, .repair = true};

const SSwitchCase SWITCHES[] = {
    {.name = "ProgramBoxThenEsc", .from = BOX, .to = ESC},
    {.name = "EscThenProgramBox", .from = ESC, .to = BOX},
    {.name = "EscThenRepairMode", .from = ESC, .to = ESC_REPAIR},
    {.name = "EscRepairThenProgramBox", .from = ESC_REPAIR, .to = BOX_REPAIR},
    {.name = "ProgramBoxThenRepairMode", .from = BOX, .to = BOX_REPAIR},
    {.name = "ProgramBoxRepairThenEsc", .from = BOX_REPAIR, .to = ESC_REPAIR},
    {.name = "ProgramBoxRepairThenPlainEsc", .from = BOX_REPAIR, .to = ESC},
};

INSTANTIATE_TEST_SUITE_P(Switches, TargetChangeTest, ::testing::ValuesIn(SWITCHES), SRowName());

} // namespace
