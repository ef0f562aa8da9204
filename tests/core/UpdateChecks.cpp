/*
 * Arranges one lost or late reply in an ESC update and judges how the run ended. ArmBudget goes
 * before the run, since it plants the fault and the poll hook. ExpectBudgetOutcome goes after it,
 * with the same budget and flag, and hands over to the success or one-message check.
 */
#include "UpdateChecks.h"

#include "RowName.h"

namespace quarn::test {

void ExpectLoaded(CSessionRig& rig, const SOutcome& outcome)
{
    // GoogleTest evaluates the streamed text only when the check fails, so front() is not reached
    // on an empty list.
    EXPECT_TRUE(outcome.messages.empty()) << outcome.messages.front().text;
    EXPECT_EQ(rig.m_port.ProgressText(), LOADED);
    EXPECT_TRUE(outcome.versionEmptied);
    EXPECT_EQ(rig.m_state.RefreshVersion(), 1u);
}

void ExpectOneMessage(const SOutcome& outcome, const std::string& text, EMessageIcon icon)
{
    ASSERT_EQ(outcome.messages.size(), 1u);
    EXPECT_EQ(outcome.messages[0].text, text);
    EXPECT_EQ(outcome.messages[0].icon, icon);
}

std::string BudgetRowName(const ::testing::TestParamInfo<BudgetRow>& info)
{
    const bool replies = std::get<1>(info.param);
    return RowName(std::get<0>(info.param).name) + (replies ? "AnsweredAtTheLastPoll" : "NeverAnswered");
}

void ArmBudget(CSessionRig& rig, const SBudget& budget, bool replies)
{
    rig.m_box.InjectFault({EFault::NoReply, budget.write});
    rig.m_tap.m_beforePoll = [&rig, budget, replies](std::uint64_t poll) {
        // The tap runs this before it forwards the poll, so bytes injected at poll number
        // budget.polls are there for that same poll.
        if (replies && rig.m_box.WriteCount() == budget.write && poll == budget.polls)
            rig.m_box.InjectRxBytes({budget.reply});
    };
}

void ExpectBudgetOutcome(CSessionRig& rig, const SOutcome& outcome, const SBudget& budget, bool replies)
{
    if (replies) {
        ExpectLoaded(rig, outcome);
        return;
    }
    ExpectOneMessage(outcome, budget.failure, EMessageIcon::None);
    EXPECT_EQ(rig.m_box.WriteCount(), budget.write);
    EXPECT_EQ(rig.m_tap.m_nPollsSinceWrite, budget.polls);
}

} // namespace quarn::test
