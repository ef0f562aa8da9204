// Identification of the box and the ESC: version text, minimum box version,
// recovery of a silent box, the ESC's protocol choice and republishing after
// an update.

#include "SessionFixture.h"

#include "link/Protocol.h"

namespace quarn::test {
namespace {

const std::vector<std::uint8_t> JUMP(CMD_BOX_JUMP.begin(), CMD_BOX_JUMP.end());
const std::vector<std::uint8_t> INFO_QUERY = {CMD_ESC_INFO};

struct SVersionCase {
    std::array<std::uint8_t, 4> bytes;
    const char* text;
};

class VersionFormatTest : public ::testing::TestWithParam<SVersionCase> {};

TEST_P(VersionFormatTest, FormatsHexThenDecimal)
{
    EXPECT_EQ(FormatVersion(GetParam().bytes.data()), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Texts, VersionFormatTest,
                         ::testing::Values(SVersionCase{{0xEE, 0x46, 0x01, 0x26}, "EE460138"},
                                           SVersionCase{{0xEE, 0x46, 0x01, 0x7B}, "EE4601123"},
                                           SVersionCase{{0x01, 0x02, 0x03, 0x04}, "1020304"},
                                           SVersionCase{{0x00, 0x0A, 0xB0, 0x00}, "00AB000"}));

using ProbeBoxTest = SessionFixture;

TEST_F(ProbeBoxTest, PublishesTheBoxVersionOnce)
{
    Session().m_nTarget = TARGET_BOX;
    ASSERT_TRUE(StepUntilState(LINK_IDENTIFIED));
    EXPECT_EQ(Session().VersionText(), "EE460138");
    const std::size_t posts = PostedCodes().size();
    Session().MonitorCycle();
    EXPECT_EQ(PostedCodes().size(), posts);
    Session().m_bRefreshVersion = 1;
    Session().MonitorCycle();
    EXPECT_EQ(PostedCodes().size(), posts + 1);
    EXPECT_EQ(Session().m_bRefreshVersion, 0u);
}

TEST_F(ProbeBoxTest, ThirdUnansweredQueryInARowStartsTheRecovery)
{
    Session().m_nTarget = TARGET_BOX;
    Session().MonitorCycle(); // opens
    auto silence = [&] { box.InjectFault({EFault::NoReply, box.WriteCount() + 1}); };
    silence();
    Session().MonitorCycle();
    silence();
    Session().MonitorCycle();
    EXPECT_EQ(Session().m_nFailCount, 2u);
    Session().MonitorCycle(); // answered: the count starts again
    EXPECT_EQ(Session().m_nFailCount, 0u);
    EXPECT_EQ(CountWrites(JUMP), 0u);
    for (int i = 0; i < 3; ++i) {
        silence();
        Session().MonitorCycle();
    }
    EXPECT_EQ(CountWrites(JUMP), 1u);
    EXPECT_EQ(Session().m_nFailCount, 0u);
    EXPECT_EQ(WritesSince(0).back(), std::vector<std::uint8_t>{CMD_DONE}) << "the recovered box is restarted";
}

TEST_F(ProbeBoxTest, FailedWriteDropsTheLink)
{
    Session().m_nTarget = TARGET_BOX;
    Session().MonitorCycle();
    box.InjectFault({EFault::WriteError, box.WriteCount() + 1});
    Session().MonitorCycle();
    EXPECT_EQ(Session().m_nLinkState, LINK_NONE);
    EXPECT_FALSE(Session().Link().IsOpen());
}

TEST_F(ProbeBoxTest, RecoveryThatCannotJumpDropsTheLink)
{
    Session().m_nTarget = TARGET_ESC;
    Session().MonitorCycle();
    box.InjectFault({EFault::NoReply, box.WriteCount() + 1});
    box.InjectFault({EFault::WriteError, box.WriteCount() + 2}); // the jump command
    Session().MonitorCycle();
    EXPECT_EQ(Session().m_nLinkState, LINK_NONE);
}

struct SMinimumCase {
    std::array<std::uint8_t, 3> version;
    bool tooOld;
};

class MinimumVersionTest : public SessionFixture, public ::testing::WithParamInterface<SMinimumCase> {};

TEST_P(MinimumVersionTest, OnlyTheLastByteCounts)
{
    box.Config().boxVersion = GetParam().version;
    Session().m_nTarget = TARGET_ESC;
    ASSERT_TRUE(StepUntilState(LINK_IDENTIFIED));
    EXPECT_EQ(Session().m_bBoxTooOld, GetParam().tooOld ? 1u : 0u);
    const std::vector<int> codes = PostedCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), LINK_CODE_BOX_TOO_OLD), GetParam().tooOld ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, MinimumVersionTest,
                         ::testing::Values(SMinimumCase{{0x46, 0x01, 0x26}, false},
                                           SMinimumCase{{0x47, 0x02, 0x25}, true},
                                           SMinimumCase{{0x00, 0x00, 0x7B}, false},
                                           SMinimumCase{{0xFF, 0xFF, 0x00}, true}));

struct SEscCase {
    const char* name;
    std::uint8_t probeReply;
    std::vector<std::uint8_t> info;
    std::uint8_t protocol;
    const char* version;
};

class ProbeEscTest : public SessionFixture, public ::testing::WithParamInterface<SEscCase> {};

TEST_P(ProbeEscTest, IdentifiesTheEscAndItsProtocol)
{
    box.Config().escProbeReply = GetParam().probeReply;
    box.Config().escInfo = GetParam().info;
    Session().m_nTarget = TARGET_ESC;
    ASSERT_TRUE(StepUntilState(LINK_IDENTIFIED));
    EXPECT_EQ(Session().m_nEscProtocol, GetParam().protocol);
    EXPECT_EQ(Session().VersionText(), GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(
    Escs, ProbeEscTest,
    ::testing::Values(SEscCase{"Vx", 0x26, {0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0}, 2, "1020304"},
                      SEscCase{"AlternateProbeReply", 0x28, {0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0}, 2, "1020304"},
                      SEscCase{"Upd1", 0x26, {0x01, 0x02, 0x03, 0x04, 0x11, 0x85, 0x85, 0x00}, 1, "1020304"},
                      SEscCase{"Upd0", 0x26, {0x01, 0x02, 0x03, 0x04, 0x11, 0x84, 0x61, 0x00}, 0, "1020304"},
                      SEscCase{"SevenBytes", 0x26, {0x01, 0x02, 0x03, 0x04, 0x11, 0x85, 0x85}, 1, "1020304"},
                      SEscCase{"NearMiss", 0x26, {0x01, 0x02, 0x03, 0x04, 0x11, 0x85, 0x86, 0x00}, 2, "1020304"},
                      SEscCase{"FiveBytes", 0x26, {0xA1, 0x02, 0x03, 0x63, 0x11}, 2, "A1020399"}),
    [](const ::testing::TestParamInfo<SEscCase>& info) { return std::string(info.param.name); });

using EscMonitorTest = SessionFixture;

TEST_F(EscMonitorTest, FiveByteInfoIsTakenAfterThePollsAndTheTwoSingleChecks)
{
    box.Config().escInfo = {0x01, 0x02, 0x03, 0x04, 0x11};
    Session().m_nTarget = TARGET_ESC;
    Session().MonitorCycle(); // opens
    Session().MonitorCycle(); // box check
    const std::uint64_t start = clock.NowMicros();
    Session().MonitorCycle(); // probe and info query
    EXPECT_EQ(Session().m_nLinkState, LINK_IDENTIFIED);
    EXPECT_GE(clock.NowMicros() - start, 200'000u) << "the 8-byte polls must run out first";
}

TEST_F(EscMonitorTest, IdentifiedEscCostsOneProbePerCycle)
{
    Session().m_nTarget = TARGET_ESC;
    ASSERT_TRUE(StepUntilState(LINK_IDENTIFIED));
    const std::uint64_t mark = box.WriteCount();
    const std::size_t posts = PostedCodes().size();
    Session().MonitorCycle();
    EXPECT_EQ(WritesSince(mark), std::vector<std::vector<std::uint8_t>>{{CMD_ESC_PROBE}});
    EXPECT_EQ(PostedCodes().size(), posts);
}

TEST_F(EscMonitorTest, RefreshAfterAnUpdateQueriesAgainAndPosts)
{
    Session().m_nTarget = TARGET_ESC;
    ASSERT_TRUE(StepUntilState(LINK_IDENTIFIED));
    box.Config().escInfo = {0x01, 0x02, 0x03, 0x05, 0, 0, 0, 0};
    Session().m_bRefreshVersion = 1;
    const std::uint64_t mark = box.WriteCount();
    Session().MonitorCycle();
    EXPECT_EQ(CountWrites(INFO_QUERY, mark), 1u);
    EXPECT_EQ(Session().VersionText(), "1020305");
    EXPECT_EQ(PostedCodes().back(), LINK_CODE_REFRESH);
}

TEST_F(EscMonitorTest, EscThatGoesAwayLowersTheStateOnce)
{
    Session().m_nTarget = TARGET_ESC;
    ASSERT_TRUE(StepUntilState(LINK_IDENTIFIED));
    box.Config().escAttached = false;
    const std::size_t posts = PostedCodes().size();
    Session().MonitorCycle();
    Session().MonitorCycle();
    EXPECT_EQ(Session().m_nLinkState, LINK_BOX_OPEN);
    EXPECT_EQ(PostedCodes().size(), posts + 1);
    EXPECT_TRUE(Session().Link().IsOpen());
}

TEST_F(EscMonitorTest, FailedInfoQueryKeepsTheStateAndTriesAgain)
{
    Session().m_nTarget = TARGET_ESC;
    Session().MonitorCycle();
    Session().MonitorCycle(); // box check done
    box.InjectFault({EFault::NoReply, box.WriteCount() + 2}); // the info query
    Session().MonitorCycle();
    EXPECT_EQ(Session().m_nLinkState, LINK_BOX_OPEN);
    EXPECT_EQ(Session().m_nEscProtocol, ESC_PROTOCOL_VX);
    Session().MonitorCycle();
    EXPECT_EQ(Session().m_nLinkState, LINK_IDENTIFIED);
}

TEST_F(EscMonitorTest, RepairModeWithAnOldBoxWarnsEveryCycleUntilTheHandshake)
{
    box.Config().boxVersion = {0x46, 0x01, 0x25};
    box.Config().escAttached = false; // no loader answers the handshake
    port.m_bRepair = true;
    Session().m_nTarget = TARGET_ESC;
    Session().MonitorCycle();
    for (int i = 0; i < 3; ++i)
        Session().MonitorCycle();
    const std::vector<int> codes = PostedCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), LINK_CODE_BOX_TOO_OLD), 3);
    EXPECT_EQ(Session().m_nProbePhase, 0);

    box.Config().escAttached = true;
    Session().MonitorCycle();
    EXPECT_EQ(Session().m_nProbePhase, 1);
}

TEST_F(EscMonitorTest, RepairModeIdentifiesAnEscWhoseApplicationDoesNotStart)
{
    box.Config().escApplicationRuns = false;
    port.m_bRepair = true;
    Session().m_nTarget = TARGET_ESC;
    ASSERT_TRUE(StepUntilState(LINK_IDENTIFIED));
    EXPECT_EQ(Session().VersionText(), "1020304");
}

} // namespace
} // namespace quarn::test
