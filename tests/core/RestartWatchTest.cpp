// After "Successfully Loaded File" the window waits for the device to be
// identified again with its new firmware. One that does not come back gets
// a message with the way back, as a failed update does; one that comes back,
// or a user who has moved on, gets none.

#include "RowName.h"
#include "SessionRig.h"

#include "emulator/UpdateFileWriter.h"
#include "link/Protocol.h"
#include "monitor/SelectCheck.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace quarn::test {
namespace {

constexpr std::uint32_t LIMIT_MS = 3000;
constexpr int CYCLES_BEYOND_LIMIT = int(LIMIT_MS / MONITOR_CYCLE_MS) + 3;
constexpr char WAY_BACK[] = "tick REPAIR MODE";
constexpr std::array<std::uint8_t, 3> PAYLOAD = {0xD9, 0x3A, 0x11};

struct SRestartRow {
    const char* name;
    bool fileEnds;                           // false: the ESC's image stays incomplete
    std::function<void(CSessionRig&)> after; // what the user does once the file is loaded
    bool told;
};

void Nothing(CSessionRig&) { }
void TickRepairMode(CSessionRig& rig)
{
    rig.m_port.m_bRepair = true;
    rig.m_session.RepairToggled();
}
void ChooseTheBox(CSessionRig& rig) { rig.m_session.SelectTarget(TARGET_BOX); }

const SRestartRow ROWS[] = {
    {.name = "ESC starts its new firmware", .fileEnds = true, .after = Nothing, .told = false},
    {.name = "ESC stays in its loader", .fileEnds = false, .after = Nothing, .told = true},
    {.name = "user ticks REPAIR MODE meanwhile", .fileEnds = false, .after = TickRepairMode, .told = false},
    {.name = "user chooses the box meanwhile", .fileEnds = false, .after = ChooseTheBox, .told = false},
};

class RestartWatchTest : public ::testing::TestWithParam<SRestartRow> { };

TEST_P(RestartWatchTest, TellsOnlyOfADeviceThatDoesNotComeBack)
{
    const SRestartRow& row = GetParam();
    CSessionRig rig;
    rig.m_port.m_strWayBack = WAY_BACK;
    rig.m_session.WatchRestarts(LIMIT_MS);
    rig.m_session.SelectTarget(TARGET_ESC);
    ASSERT_TRUE(rig.CycleUntilState(LINK_IDENTIFIED, 5));

    std::vector<Bytes> frames = {VxDataFrame(0, PAYLOAD)};
    if (row.fileEnds)
        frames.push_back(VxEndFrame());
    rig.m_port.QueueFileAnswer(rig.m_files.WriteFile("esc.vx", VxText(frames)));
    ASSERT_EQ(rig.m_session.Select(), ESelectReason::None);
    rig.m_session.WorkerCycle();
    ASSERT_EQ(rig.m_session.LastOutcome().result, EUpdateResult::Loaded);
    ASSERT_EQ(rig.MessageTexts().size(), 0u);

    row.after(rig);
    for (int cycle = 0; cycle < CYCLES_BEYOND_LIMIT; ++cycle)
        rig.m_session.WorkerCycle();

    const std::vector<std::string> messages = rig.MessageTexts();
    if (!row.told) {
        EXPECT_TRUE(messages.empty()) << messages.front();
        EXPECT_EQ(rig.m_session.RestartWatch(), ERestartWatch::Idle);
        return;
    }
    // The bar no longer says a success for a device that is not back.
    EXPECT_EQ(rig.m_port.ProgressText(), "Loaded, but the ESC was not seen again");
    EXPECT_EQ(rig.m_session.RestartWatch(), ERestartWatch::NotBack);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("the ESC has not been identified again"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find(std::string("\n") + WAY_BACK), std::string::npos) << messages[0];
    EXPECT_NE(rig.m_session.LinkState(), LINK_IDENTIFIED);
}

INSTANTIATE_TEST_SUITE_P(Rows, RestartWatchTest, ::testing::ValuesIn(ROWS), SRowName());

TEST(RestartWatchOffTest, NoWatchUnlessTheWindowAsks)
{
    CSessionRig rig;
    rig.m_session.SelectTarget(TARGET_ESC);
    ASSERT_TRUE(rig.CycleUntilState(LINK_IDENTIFIED, 5));
    rig.m_port.QueueFileAnswer(rig.m_files.WriteFile("esc.vx", VxText({VxDataFrame(0, PAYLOAD)})));
    ASSERT_EQ(rig.m_session.Select(), ESelectReason::None);
    rig.m_session.WorkerCycle();
    ASSERT_EQ(rig.m_session.LastOutcome().result, EUpdateResult::Loaded);
    for (int cycle = 0; cycle < 100; ++cycle)
        rig.m_session.WorkerCycle();
    EXPECT_TRUE(rig.MessageTexts().empty());
}

} // namespace
} // namespace quarn::test
