#include "UpdateChecks.h"

#include <gtest/gtest.h>

namespace quarn::test {

void ExpectLoaded(CSessionRig& rig, const SOutcome& outcome)
{
    EXPECT_TRUE(outcome.messages.empty()) << outcome.messages.front().text;
    EXPECT_EQ(rig.m_port.ProgressText(), LOADED);
    EXPECT_TRUE(outcome.versionEmptied);
    EXPECT_EQ(rig.m_session.m_bRefreshVersion, 1u);
}

void ExpectOneMessage(const SOutcome& outcome, const std::string& text, EMessageIcon icon)
{
    ASSERT_EQ(outcome.messages.size(), 1u);
    EXPECT_EQ(outcome.messages[0].text, text);
    EXPECT_EQ(outcome.messages[0].icon, icon);
}

} // namespace quarn::test
