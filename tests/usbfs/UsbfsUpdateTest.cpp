// Complete updates through the real libusb backend and the kernel interface:
// a vx file and an upd file into the ESC and a HEX file into the box, each
// loaded whole, and each with the box pulled out halfway, which must end in
// the update's own failure message, never in success, with the box found
// again once it is plugged back in.

#include "UsbfsBench.h"

#include "FaultPlan.h"
#include "Verdict.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace quarn::test {
namespace {

using campaign::EFaultKind;
using campaign::EVerdict;

struct SUpdateCase {
    const char* name;
    EUpdateKind kind;
    bool unplugHalfway;
};

class UsbfsUpdateTest : public ::testing::TestWithParam<SUpdateCase> {
protected:
    campaign::SUpdateFile MakeFile(std::mt19937_64& random)
    {
        switch (GetParam().kind) {
        case EUpdateKind::Vx:
            return campaign::MakeVxFile(random, m_folder);
        case EUpdateKind::Upd:
            return campaign::MakeUpdFile(random, m_folder);
        case EUpdateKind::Box:
            break;
        }
        return campaign::MakeHexFile(random, m_folder);
    }

    CTempFolder m_folder{"quarn-usbfs"};
};

TEST_P(UsbfsUpdateTest, EndsAsTheDeviceSays)
{
    std::mt19937_64 random(13);
    const campaign::SUpdateFile file = MakeFile(random);
    campaign::SRunPlan plan;
    plan.kind = GetParam().kind;
    if (GetParam().unplugHalfway) {
        plan.fault = EFaultKind::Unplug;
        plan.atWrite = file.writes / 2;
    }
    CUsbfsBench bench;
    const campaign::SRunOutcome outcome = campaign::RunOnce(plan, file, random, bench);
    if (!bench.Active())
        GTEST_SKIP() << bench.Problem();

    const campaign::SJudgement judgement = campaign::Judge(plan, file, outcome);
    EXPECT_TRUE(judgement.problems.empty()) << ::testing::PrintToString(judgement.problems);
    if (GetParam().unplugHalfway) {
        EXPECT_EQ(EVerdict::ReportedFailure, judgement.verdict);
        EXPECT_FALSE(outcome.messages.empty());
        EXPECT_TRUE(bench.FoundAgain());
    } else {
        EXPECT_EQ(EVerdict::Success, judgement.verdict);
        EXPECT_EQ(file.writes, outcome.writes);
    }
}

INSTANTIATE_TEST_SUITE_P(Updates, UsbfsUpdateTest,
                         ::testing::Values(SUpdateCase{"VxLoaded", EUpdateKind::Vx, false},
                                           SUpdateCase{"VxUnpluggedHalfway", EUpdateKind::Vx, true},
                                           SUpdateCase{"UpdLoaded", EUpdateKind::Upd, false},
                                           SUpdateCase{"UpdUnpluggedHalfway", EUpdateKind::Upd, true},
                                           SUpdateCase{"BoxHexLoaded", EUpdateKind::Box, false},
                                           SUpdateCase{"BoxHexUnpluggedHalfway", EUpdateKind::Box, true}),
                         [](const ::testing::TestParamInfo<SUpdateCase>& row) { return std::string(row.param.name); });

} // namespace
} // namespace quarn::test
