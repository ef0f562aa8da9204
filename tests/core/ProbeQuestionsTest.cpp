// The monitor probes' looks, asked of the box and the ESC in each state they
// may be in: each sends its one command, tells what answered, and leaves
// every device where it was, so that quarn-flash's diagnosis may ask them.

#include "RowName.h"

#include "emulator/EmulatedBox.h"
#include "link/Clock.h"
#include "link/Protocol.h"
#include "monitor/ProbeQuestions.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarn::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct SLookCase {
    const char* name;
    SEmulatedBoxConfig config;
    EProbeAnswer boxVersion;
    EProbeAnswer escPresence;
    bool escInfo;
};

SEmulatedBoxConfig With(void (*change)(SEmulatedBoxConfig&))
{
    SEmulatedBoxConfig config;
    change(config);
    return config;
}

const SLookCase LOOKS[] = {
    {"box and ESC run", {}, EProbeAnswer::Answered, EProbeAnswer::Answered, true},
    {"ESC answers the probe with its other byte",
     With([](SEmulatedBoxConfig& c) { c.escProbeReply = REPLY_ESC_PRESENT_ALT; }), EProbeAnswer::Answered,
     EProbeAnswer::Answered, true},
    {"ESC only in its loader", With([](SEmulatedBoxConfig& c) { c.escImageComplete = false; }), EProbeAnswer::Answered,
     EProbeAnswer::Silent, true},
    {"no ESC", With([](SEmulatedBoxConfig& c) { c.escAttached = false; }), EProbeAnswer::Answered, EProbeAnswer::Silent,
     false},
    {"box in its bootloader", With([](SEmulatedBoxConfig& c) { c.startInBootloader = true; }), EProbeAnswer::Silent,
     EProbeAnswer::Silent, false},
};

void PrintTo(const SLookCase& row, std::ostream* out) { *out << row.name; }

class ProbeLookTest : public ::testing::TestWithParam<SLookCase> {
protected:
    ProbeLookTest()
        : m_box(m_clock, GetParam().config)
        , m_link(m_box, m_clock)
    {
    }

    CVirtualClock m_clock;
    CEmulatedBox m_box;
    CBoxLink m_link;
};

TEST_P(ProbeLookTest, TellsWhatAnswersAndMovesNothing)
{
    const SLookCase& row = GetParam();
    ASSERT_TRUE(m_link.OpenBox());
    const bool escRan = m_box.EscImageComplete();

    EXPECT_EQ(AskBoxVersion(m_link), row.boxVersion);
    EXPECT_EQ(AskEscPresence(m_link), row.escPresence);
    ClearLateBytes(m_link);
    std::uint32_t got = 0;
    EXPECT_EQ(QueryEscInfo(m_link, got), row.escInfo);
    // Asked again, each device answers as before: none was moved.
    EXPECT_EQ(AskBoxVersion(m_link), row.boxVersion);
    EXPECT_EQ(AskEscPresence(m_link), row.escPresence);

    const std::vector<Bytes> expected
        = {{CMD_BOX_VERSION}, {CMD_ESC_PROBE}, {CMD_ESC_INFO}, {CMD_BOX_VERSION}, {CMD_ESC_PROBE}};
    EXPECT_EQ(m_box.Transcript(), expected);
    EXPECT_EQ(m_box.InBootloader(), row.config.startInBootloader);
    EXPECT_EQ(m_box.EscImageComplete(), escRan);
    EXPECT_FALSE(m_box.EscErased());
}

INSTANTIATE_TEST_SUITE_P(States, ProbeLookTest, ::testing::ValuesIn(LOOKS), SRowName());

// The info reply is taken whole: the version, and the protocol behind it.
TEST(ProbeQuestionsTest, InfoReplyIsReadWholeIntoTheReceiveBuffer)
{
    CVirtualClock clock;
    CEmulatedBox box(clock, RecordEscConfig());
    CBoxLink link(box, clock);
    ASSERT_TRUE(link.OpenBox());

    std::uint32_t got = 0;
    ASSERT_TRUE(QueryEscInfo(link, got));

    const Bytes info(link.m_rxBuf, link.m_rxBuf + got);
    EXPECT_EQ(info, box.Config().escInfo);
}

} // namespace
} // namespace quarn::test
