// Identification of the box and the ESC: version text, minimum box version,
// recovery of a silent box, the ESC's protocol choice and republishing after
// an update.

#include "RowName.h"
#include "SessionRig.h"

#include "link/Protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace quarn::test {
namespace {

// The byte sequences are copied into vectors because CountWrites compares them with whole writes.
const std::vector<std::uint8_t> JUMP(CMD_BOX_JUMP.begin(), CMD_BOX_JUMP.end());
const std::vector<std::uint8_t> INFO_QUERY = {CMD_ESC_INFO};

struct SVersionCase {
    const char* name;
    std::array<std::uint8_t, 4> bytes;
    const char* text;
};

// Needs no rig: FormatVersion works on the four bytes alone.
class VersionFormatTest : public ::testing::TestWithParam<SVersionCase> { };

TEST_P(VersionFormatTest, FormatsHexThenDecimal) { EXPECT_EQ(FormatVersion(GetParam().bytes.data()), GetParam().text); }

// The first byte is hex without a leading zero, the next two are two hex digits each, and the last
// is decimal with at least two digits. So 0x26 ends the text as 38, 0x04 as 04 and 0x7B as 123,
// and the length of the text varies.
const SVersionCase VERSION_TEXTS[] = {
    {.name = "box", .bytes = {0xEE, 0x46, 0x01, 0x26}, .text = "EE460138"},
    {.name = "last byte of three digits", .bytes = {0xEE, 0x46, 0x01, 0x7B}, .text = "EE4601123"},
    {.name = "first byte of one digit", .bytes = {0x01, 0x02, 0x03, 0x04}, .text = "1020304"},
    {.name = "first byte zero", .bytes = {0x00, 0x0A, 0xB0, 0x00}, .text = "00AB000"},
};

INSTANTIATE_TEST_SUITE_P(Texts, VersionFormatTest, ::testing::ValuesIn(VERSION_TEXTS), SRowName());

using ProbeBoxTest = CSessionRigTest;

// An idle cycle after identification must post nothing. Setting the refresh flag makes the next
// cycle post exactly once more, and that cycle also clears the flag, or every later cycle would
// post again.
TEST_F(ProbeBoxTest, PublishesTheBoxVersionOnce)
{
    m_rig.m_session.SelectTarget(TARGET_BOX);
    ASSERT_TRUE(m_rig.StepUntilState(LINK_IDENTIFIED));
    EXPECT_EQ(m_rig.m_session.VersionText(), "EE460138");
    const std::size_t posts = m_rig.PostedCodes().size();
    m_rig.m_session.MonitorCycle();
    EXPECT_EQ(m_rig.PostedCodes().size(), posts);
    m_rig.m_state.SetRefreshVersion(1);
    m_rig.m_session.MonitorCycle();
    EXPECT_EQ(m_rig.PostedCodes().size(), posts + 1);
    EXPECT_EQ(m_rig.m_state.RefreshVersion(), 0u);
}

// Only silences in a row count. Two silent queries bring the count to 2, an answered one sets it
// back to 0, and three more are then needed, so the jump is sent after five silences in total but
// only once.
TEST_F(ProbeBoxTest, ThirdUnansweredQueryInARowStartsTheRecovery)
{
    m_rig.m_session.SelectTarget(TARGET_BOX);
    m_rig.m_session.MonitorCycle(); // opens
    // A fault is tied to one write number, so it has to be set again before each cycle;
    // WriteCount() + 1 is the version query that the cycle sends first.
    auto silence = [&] { m_rig.m_box.InjectFault({EFault::NoReply, m_rig.m_box.WriteCount() + 1}); };
    silence();
    m_rig.m_session.MonitorCycle();
    silence();
    m_rig.m_session.MonitorCycle();
    EXPECT_EQ(m_rig.m_state.FailCount(), 2u);
    m_rig.m_session.MonitorCycle(); // answered: the count starts again
    EXPECT_EQ(m_rig.m_state.FailCount(), 0u);
    EXPECT_EQ(m_rig.CountWrites(JUMP), 0u);
    for (int i = 0; i < 3; ++i) {
        silence();
        m_rig.m_session.MonitorCycle();
    }
    // The third silence runs the recovery within the same cycle, which also sets the count back to
    // 0.
    EXPECT_EQ(m_rig.CountWrites(JUMP), 1u);
    EXPECT_EQ(m_rig.m_state.FailCount(), 0u);
    EXPECT_EQ(m_rig.WritesSince(0).back(), std::vector<std::uint8_t>{CMD_DONE}) << "the recovered box is restarted";
}

// A write error differs from a missing answer: it is not counted towards three, and the first one
// closes the link at once.
TEST_F(ProbeBoxTest, FailedWriteDropsTheLink)
{
    m_rig.m_session.SelectTarget(TARGET_BOX);
    m_rig.m_session.MonitorCycle();
    m_rig.m_box.InjectFault({EFault::WriteError, m_rig.m_box.WriteCount() + 1});
    m_rig.m_session.MonitorCycle();
    EXPECT_EQ(m_rig.m_session.LinkState(), LINK_NONE);
    EXPECT_FALSE(m_rig.m_session.Link().IsOpen());
}

// With the ESC chosen, a single unanswered box check already leads to the jump. Query and jump
// fall into the same cycle, so both faults are set before it runs.
TEST_F(ProbeBoxTest, RecoveryThatCannotJumpDropsTheLink)
{
    m_rig.m_session.SelectTarget(TARGET_ESC);
    m_rig.m_session.MonitorCycle();
    m_rig.m_box.InjectFault({EFault::NoReply, m_rig.m_box.WriteCount() + 1});
    m_rig.m_box.InjectFault({EFault::WriteError, m_rig.m_box.WriteCount() + 2}); // the jump command
    m_rig.m_session.MonitorCycle();
    EXPECT_EQ(m_rig.m_session.LinkState(), LINK_NONE);
}

struct SMinimumCase {
    const char* name;
    std::array<std::uint8_t, 3> version;
    bool tooOld;
};

// The rig comes from the fixture and the row from WithParamInterface, since TestWithParam would
// bring in a second ::testing::Test base.
class MinimumVersionTest : public CSessionRigTest, public ::testing::WithParamInterface<SMinimumCase> { };

// An old box does not stop the identification of the ESC; it only sets IsBoxTooOld and posts the
// warning code, once over all the cycles up to LINK_IDENTIFIED.
TEST_P(MinimumVersionTest, OnlyTheLastByteCounts)
{
    m_rig.m_box.Config().boxVersion = GetParam().version;
    m_rig.m_session.SelectTarget(TARGET_ESC);
    ASSERT_TRUE(m_rig.StepUntilState(LINK_IDENTIFIED));
    EXPECT_EQ(m_rig.m_session.IsBoxTooOld(), GetParam().tooOld);
    // The local vector gives std::count a begin and an end from the same container.
    const std::vector<int> codes = m_rig.PostedCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), LINK_CODE_BOX_TOO_OLD), GetParam().tooOld ? 1 : 0);
}

// The limit is 0x26, decimal 38, in the last byte. 47 02 25 is too old although its first bytes
// are higher, and 00 00 7B passes because 123 is above 38.
const SMinimumCase MINIMUM_VERSIONS[] = {
    {.name = "the minimum", .version = {0x46, 0x01, 0x26}, .tooOld = false},
    {.name = "higher first bytes, last byte below", .version = {0x47, 0x02, 0x25}, .tooOld = true},
    {.name = "zero first bytes, last byte above", .version = {0x00, 0x00, 0x7B}, .tooOld = false},
    {.name = "highest first bytes, last byte zero", .version = {0xFF, 0xFF, 0x00}, .tooOld = true},
};

INSTANTIATE_TEST_SUITE_P(Versions, MinimumVersionTest, ::testing::ValuesIn(MINIMUM_VERSIONS), SRowName());

// probeReply and info are what the emulated ESC sends; protocol and version are what the session
// must make of them.
struct SEscCase {
    const char* name;
    std::uint8_t probeReply;
    std::vector<std::uint8_t> info;
    std::uint8_t protocol;
    const char* version;
};

class ProbeEscTest : public CSessionRigTest, public ::testing::WithParamInterface<SEscCase> { };

// The replies are set before the target is selected, so that the first probe and info query
// already meet them.
TEST_P(ProbeEscTest, IdentifiesTheEscAndItsProtocol)
{
    m_rig.m_box.Config().escProbeReply = GetParam().probeReply;
    m_rig.m_box.Config().escInfo = GetParam().info;
    m_rig.m_session.SelectTarget(TARGET_ESC);
    ASSERT_TRUE(m_rig.StepUntilState(LINK_IDENTIFIED));
    EXPECT_EQ(m_rig.m_session.EscProtocol(), GetParam().protocol);
    EXPECT_EQ(m_rig.m_session.VersionText(), GetParam().version);
}

// Bytes 0 to 3 give the version and bytes 4 to 6 the protocol: 11 85 85 means 1, 11 84 61 means 0,
// and anything else, or too few bytes, means 2. The eighth byte is not needed, as the row with
// seven shows. With five bytes the version is still read: A1 02 03 63 becomes A1020399, since 0x63
// is 99. Both probe replies, 0x26 and 0x28, count as an ESC.
const SEscCase ESCS[] = {
    {.name = "Vx",
     .probeReply = 0x26,
     .info = {0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0},
     .protocol = 2,
     .version = "1020304"},
    {.name = "AlternateProbeReply",
     .probeReply = 0x28,
     .info = {0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0},
     .protocol = 2,
     .version = "1020304"},
    {.name = "Upd1",
     .probeReply = 0x26,
     .info = {0x01, 0x02, 0x03, 0x04, 0x11, 0x85, 0x85, 0x00},
     .protocol = 1,
     .version = "1020304"},
    {.name = "Upd0",
     .probeReply = 0x26,
     .info = {0x01, 0x02, 0x03, 0x04, 0x11, 0x84, 0x61, 0x00},
     .protocol = 0,
     .version = "1020304"},
    {.name = "SevenBytes",
     .probeReply = 0x26,
     .info = {0x01, 0x02, 0x03, 0x04, 0x11, 0x85, 0x85},
     .protocol = 1,
     .version = "1020304"},
    {.name = "NearMiss",
     .probeReply = 0x26,
     .info = {0x01, 0x02, 0x03, 0x04, 0x11, 0x85, 0x86, 0x00},
     .protocol = 2,
     .version = "1020304"},
    {.name = "FiveBytes",
     .probeReply = 0x26,
     .info = {0xA1, 0x02, 0x03, 0x63, 0x11},
     .protocol = 2,
     .version = "A1020399"},
};

INSTANTIATE_TEST_SUITE_P(Escs, ProbeEscTest, ::testing::ValuesIn(ESCS), SRowName());

// The first splitAt bytes of the info reply come at once and the others delayMicros later. Four
// bytes hold the version but not the protocol; seven hold both.
struct SSplitInfoCase {
    const char* name;
    std::size_t splitAt;
    std::uint64_t delayMicros;
    std::uint8_t protocol;
};

// The info query's 200 polls of about 1 ms wait for all 8 bytes; when the
// rest comes later, the 7 or 4 bytes that are there are taken.
const SSplitInfoCase SPLIT_INFOS[] = {
    {.name = "rest within the polls", .splitAt = 4, .delayMicros = 5'000, .protocol = ESC_PROTOCOL_RECORDS_1},
    {.name = "last byte after the polls", .splitAt = 7, .delayMicros = 400'000, .protocol = ESC_PROTOCOL_RECORDS_1},
    {.name = "protocol after the polls", .splitAt = 4, .delayMicros = 400'000, .protocol = ESC_PROTOCOL_VX},
};

class SplitInfoReplyTest : public CSessionRigTest, public ::testing::WithParamInterface<SSplitInfoCase> { };

// A reply that trickles in: the cascade takes what came, and the bytes that
// come after it are cleared before the next query, so the refreshed version
// is read from the new answer, not shifted by the old one's tail.
TEST_P(SplitInfoReplyTest, TakesWhatCameAndClearsTheRestBeforeTheNextQuery)
{
    const SSplitInfoCase& c = GetParam();
    m_rig.m_box.Config().escInfo = {0x01, 0x02, 0x03, 0x04, 0x11, 0x85, 0x85, 0x00};
    m_rig.m_session.SelectTarget(TARGET_ESC);
    m_rig.m_session.MonitorCycle();
    m_rig.m_session.MonitorCycle(); // box check done; next: probe, info query
    // The next cycle writes the probe first and the info query second, hence WriteCount() + 2.
    m_rig.m_box.InjectFault({.kind = EFault::SplitReply,
                             .atWrite = m_rig.m_box.WriteCount() + 2,
                             .splitAt = c.splitAt,
                             .delayMicros = c.delayMicros});
    m_rig.m_session.MonitorCycle();
    ASSERT_EQ(m_rig.m_session.LinkState(), LINK_IDENTIFIED);
    EXPECT_EQ(m_rig.m_session.EscProtocol(), c.protocol);
    EXPECT_EQ(m_rig.m_session.VersionText(), "1020304");

    // A probe that meets the old tail first fails once; no version other
    // than the two the ESC told is ever shown.
    m_rig.m_box.Config().escInfo = {0x05, 0x06, 0x07, 0x08, 0x11, 0x85, 0x85, 0x00};
    // Without the refresh flag an identified ESC is only probed, and the new info bytes would
    // never be asked for.
    m_rig.m_state.SetRefreshVersion(1);
    // Five cycles leave room for a probe that fails on the old tail; the loop ends as soon as the
    // new version shows.
    for (int cycle = 0; cycle < 5 && m_rig.m_session.VersionText() != "5060708"; ++cycle) {
        m_rig.m_session.WorkerCycle();
        const std::string shown = m_rig.m_session.VersionText();
        // Checked after each cycle because a wrong text could be gone by the end. If the late tail
        // 11 85 85 00 were taken for the start of the new answer, the text would be 11858500.
        EXPECT_TRUE(shown == "1020304" || shown == "5060708") << shown;
    }
    EXPECT_EQ(m_rig.m_session.VersionText(), "5060708");
    // This also holds for the row that first fell back to ESC_PROTOCOL_VX: the complete second
    // answer corrects the protocol.
    EXPECT_EQ(m_rig.m_session.EscProtocol(), ESC_PROTOCOL_RECORDS_1);
}

INSTANTIATE_TEST_SUITE_P(Splits, SplitInfoReplyTest, ::testing::ValuesIn(SPLIT_INFOS), SRowName());

using EscMonitorTest = CSessionRigTest;

TEST_F(EscMonitorTest, FiveByteInfoIsTakenAfterThePollsAndTheTwoSingleChecks)
{
    m_rig.m_box.Config().escInfo = {0x01, 0x02, 0x03, 0x04, 0x11};
    m_rig.m_session.SelectTarget(TARGET_ESC);
    m_rig.m_session.MonitorCycle(); // opens
    m_rig.m_session.MonitorCycle(); // box check
    // Taken after the box check, so that only the probe and the info query are timed. 200 polls of
    // about 1 ms make the 200,000 microseconds expected below.
    const std::uint64_t start = m_rig.m_clock.NowMicros();
    m_rig.m_session.MonitorCycle(); // probe and info query
    EXPECT_EQ(m_rig.m_session.LinkState(), LINK_IDENTIFIED);
    EXPECT_GE(m_rig.m_clock.NowMicros() - start, 200'000u) << "the 8-byte polls must run out first";
}

// While the ESC stays identified, a cycle sends the probe and nothing else: no box check, no info
// query and no post.
TEST_F(EscMonitorTest, IdentifiedEscCostsOneProbePerCycle)
{
    m_rig.m_session.SelectTarget(TARGET_ESC);
    ASSERT_TRUE(m_rig.StepUntilState(LINK_IDENTIFIED));
    const std::uint64_t mark = m_rig.m_box.WriteCount();
    const std::size_t posts = m_rig.PostedCodes().size();
    m_rig.m_session.MonitorCycle();
    EXPECT_EQ(m_rig.WritesSince(mark), std::vector<std::vector<std::uint8_t>>{{CMD_ESC_PROBE}});
    EXPECT_EQ(m_rig.PostedCodes().size(), posts);
}

// Only the last version byte changes, from 4 to 5, so the new text 1020305 can come only from a
// second info query. The mark leaves the query of the first identification out of the count.
TEST_F(EscMonitorTest, RefreshAfterAnUpdateQueriesAgainAndPosts)
{
    m_rig.m_session.SelectTarget(TARGET_ESC);
    ASSERT_TRUE(m_rig.StepUntilState(LINK_IDENTIFIED));
    m_rig.m_box.Config().escInfo = {0x01, 0x02, 0x03, 0x05, 0, 0, 0, 0};
    m_rig.m_state.SetRefreshVersion(1);
    const std::uint64_t mark = m_rig.m_box.WriteCount();
    m_rig.m_session.MonitorCycle();
    EXPECT_EQ(m_rig.CountWrites(INFO_QUERY, mark), 1u);
    EXPECT_EQ(m_rig.m_session.VersionText(), "1020305");
    EXPECT_EQ(m_rig.PostedCodes().back(), LINK_CODE_REFRESH);
}

// The first cycle without an answer lowers the state and posts; the second finds it lowered
// already and adds nothing. The link stays open because the box itself still answers.
TEST_F(EscMonitorTest, EscThatGoesAwayLowersTheStateOnce)
{
    m_rig.m_session.SelectTarget(TARGET_ESC);
    ASSERT_TRUE(m_rig.StepUntilState(LINK_IDENTIFIED));
    m_rig.m_box.Config().escAttached = false;
    const std::size_t posts = m_rig.PostedCodes().size();
    m_rig.m_session.MonitorCycle();
    m_rig.m_session.MonitorCycle();
    EXPECT_EQ(m_rig.m_session.LinkState(), LINK_BOX_OPEN);
    EXPECT_EQ(m_rig.PostedCodes().size(), posts + 1);
    EXPECT_TRUE(m_rig.m_session.Link().IsOpen());
}

// An answered probe alone does not identify the ESC. The fault hits one write only, so the next
// cycle gets its info and completes the identification.
TEST_F(EscMonitorTest, FailedInfoQueryKeepsTheStateAndTriesAgain)
{
    m_rig.m_session.SelectTarget(TARGET_ESC);
    m_rig.m_session.MonitorCycle();
    m_rig.m_session.MonitorCycle();                                           // box check done
    m_rig.m_box.InjectFault({EFault::NoReply, m_rig.m_box.WriteCount() + 2}); // the info query
    m_rig.m_session.MonitorCycle();
    EXPECT_EQ(m_rig.m_session.LinkState(), LINK_BOX_OPEN);
    EXPECT_EQ(m_rig.m_session.EscProtocol(), ESC_PROTOCOL_VX);
    m_rig.m_session.MonitorCycle();
    EXPECT_EQ(m_rig.m_session.LinkState(), LINK_IDENTIFIED);
}

// The first cycle only opens the link, and each of the three after it posts the warning, which
// makes 3. The last byte 0x25 is one below the minimum.
TEST_F(EscMonitorTest, RepairModeWithAnOldBoxWarnsEveryCycleUntilTheHandshake)
{
    m_rig.m_box.Config().boxVersion = {0x46, 0x01, 0x25};
    m_rig.m_box.Config().escAttached = false; // no loader answers the handshake
    m_rig.m_port.m_bRepair = true;
    m_rig.m_session.SelectTarget(TARGET_ESC);
    m_rig.m_session.MonitorCycle();
    for (int i = 0; i < 3; ++i)
        m_rig.m_session.MonitorCycle();
    const std::vector<int> codes = m_rig.PostedCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), LINK_CODE_BOX_TOO_OLD), 3);
    EXPECT_EQ(m_rig.m_state.ProbePhase(), 0);

    // The ESC now answers the handshake, and one cycle is enough to move the probe phase from 0 to
    // 1.
    m_rig.m_box.Config().escAttached = true;
    m_rig.m_session.MonitorCycle();
    EXPECT_EQ(m_rig.m_state.ProbePhase(), 1);
}

// Builds its own rig because the configuration goes in through the constructor. The first
// StepUntilState must give up without success, which shows that normal probes do not reach this
// ESC.
TEST(EscRepairTest, OnlyRepairModeIdentifiesAnEscWhoseApplicationDoesNotStart)
{
    SEmulatedBoxConfig config;
    config.escImageComplete = false;
    CSessionRig rig(config);
    rig.m_session.SelectTarget(TARGET_ESC);
    EXPECT_FALSE(rig.StepUntilState(LINK_IDENTIFIED));
    // The flag is changed before RepairToggled tells the session of it.
    rig.m_port.m_bRepair = true;
    rig.m_session.RepairToggled();
    ASSERT_TRUE(rig.StepUntilState(LINK_IDENTIFIED));
    EXPECT_EQ(rig.m_session.VersionText(), "1020304");
}

} // namespace
} // namespace quarn::test
