// The way back below a failure that may have changed the device: when the
// box was pulled out during the update, the user is first told to plug it in
// again, as nothing else can be done before that. A box that is still there
// gets the way back alone.

#include "RowName.h"
#include "SessionRig.h"
#include "UpdateChecks.h"

#include "emulator/UpdateFileWriter.h"

#include <gtest/gtest.h>

namespace quarn::test {
namespace {

constexpr char WAY_BACK[] = "tick REPAIR MODE";
constexpr char PLUG_IN_AGAIN[] = "The programming box is no longer connected: plug it in again.";

struct SWayBackRow {
    const char* name;
    EFault fault;
    bool toldToPlugIn;
};

const SWayBackRow ROWS[] = {
    {.name = "box unplugged during the frames", .fault = EFault::Unplug, .toldToPlugIn = true},
    {.name = "write error with the box still there", .fault = EFault::WriteError, .toldToPlugIn = false},
};

class WayBackTest : public ::testing::TestWithParam<SWayBackRow> { };

TEST_P(WayBackTest, UnpluggedBoxIsToBePluggedInFirst)
{
    const SWayBackRow& row = GetParam();
    CSessionRig rig;
    rig.m_port.m_strWayBack = WAY_BACK;
    rig.OpenBox();
    rig.m_box.InjectFault({.kind = row.fault, .atWrite = rig.m_box.WriteCount() + WRITE_FIRST_DATA + 2});
    const std::vector<Bytes> frames
        = {VxDataFrame(0, Bytes(16, 0x11)), VxDataFrame(16, Bytes(16, 0x22)), VxDataFrame(32, Bytes(16, 0x33)),
           VxDataFrame(48, Bytes(16, 0x44)), VxEndFrame()};
    const SOutcome outcome = rig.RunVx(rig.m_files.WriteFile("esc.vx", VxText(frames)));

    ASSERT_EQ(outcome.update.result, EUpdateResult::FailedMayHaveChanged);
    ASSERT_EQ(outcome.messages.size(), 1u);
    const std::string& text = outcome.messages[0].text;
    const std::string expectedTail
        = row.toldToPlugIn ? std::string("\n") + PLUG_IN_AGAIN + "\n" + WAY_BACK : std::string("\n") + WAY_BACK;
    ASSERT_GE(text.size(), expectedTail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - expectedTail.size()), expectedTail) << text;
    EXPECT_EQ(text.find(PLUG_IN_AGAIN) != std::string::npos, row.toldToPlugIn) << text;
}

INSTANTIATE_TEST_SUITE_P(Rows, WayBackTest, ::testing::ValuesIn(ROWS), SRowName());

} // namespace
} // namespace quarn::test
