// An ESC repaired through its loader runs its application again: once
// REPAIR MODE is cleared, the monitor identifies it as a running ESC, even
// after the repair-mode probes have sent it back into its loader in between.

#include "RowName.h"
#include "SessionRig.h"

#include "link/Protocol.h"

#include <gtest/gtest.h>

namespace quarn::test {
namespace {

struct SRepairLoad {
    const char* name;
    bool records;
};

const SRepairLoad REPAIR_LOADS[] = {{.name = "vx frames", .records = false}, {.name = "upd records", .records = true}};

class RepairedEscTest : public ::testing::TestWithParam<SRepairLoad> { };

TEST_P(RepairedEscTest, IsIdentifiedInNormalModeOnceRepairModeIsCleared)
{
    const bool records = GetParam().records;
    SEmulatedBoxConfig config = records ? RecordEscConfig() : SEmulatedBoxConfig();
    config.escImageComplete = false;
    CSessionRig rig(config);
    rig.m_session.SelectTarget(TARGET_ESC);
    ASSERT_FALSE(rig.CycleUntilState(LINK_IDENTIFIED, 5));

    rig.m_port.m_bRepair = true;
    rig.m_session.RepairToggled();
    ASSERT_TRUE(rig.CycleUntilState(LINK_IDENTIFIED, 5));
    Bytes updFile(UPD_RECORD_SIZE, 0x5A);
    updFile.insert(updFile.end(), UPD_RECORD_SIZE, 0xFF);
    if (records)
        rig.RunUpd(rig.m_files.WriteFile("esc.upd", updFile));
    else
        rig.RunVx(rig.m_files.WriteFile("esc.vx", std::string(":02000000D93AEB\n:00000001FF\n")));
    ASSERT_TRUE(rig.m_box.EscImageComplete());

    // While the user reads the result, the monitor goes on in repair mode:
    // each of its probes is the loader's handshake.
    const std::uint64_t mark = rig.m_box.Transcript().size();
    for (int i = 0; i < 3; ++i)
        rig.m_session.WorkerCycle();
    ASSERT_GE(rig.CountWrites({CMD_BOOTLOADER}, mark), 1U);
    EXPECT_EQ(rig.m_session.LinkState(), LINK_IDENTIFIED);

    rig.m_port.m_bRepair = false;
    rig.m_session.RepairToggled();
    rig.m_session.WorkerCycle(); // takes the drop back to "box connected"
    EXPECT_TRUE(rig.CycleUntilState(LINK_IDENTIFIED, 5));
    EXPECT_EQ(rig.m_session.VersionText(), "1020304");
    EXPECT_FALSE(rig.m_state.IdentifiedRepair());
}

INSTANTIATE_TEST_SUITE_P(Loads, RepairedEscTest, ::testing::ValuesIn(REPAIR_LOADS), SRowName());

} // namespace
} // namespace quarn::test
