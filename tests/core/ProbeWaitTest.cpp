// How the monitor's probes wait: a probe that gets no answer sits out its
// whole budget of polls as one pause, not one pause a millisecond (in REPAIR
// MODE the handshake's six attempts too, with quarn-flash then at the
// window's pace), and the check before an update takes the ESC's info reply
// as soon as it is there.

#include "RowName.h"
#include "SessionRig.h"

#include "link/Protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace quarn::test {
namespace {

// The polls and pauses that followed each host write, until the next one.
struct SWaitAfterWrite {
    Bytes write;
    std::uint64_t polls = 0;
    std::uint64_t pauses = 0;
    std::uint64_t micros = 0;
};

class CWaitRecorder {
public:
    explicit CWaitRecorder(CSessionRig& rig)
        : m_rig(rig)
    {
        rig.m_tap.m_beforeWrite = [this] { Close(); };
        rig.m_tap.m_afterWrite = [this](std::uint64_t index) {
            m_waits.push_back({m_rig.WritesFrom(index).front(), 0, 0, 0});
            m_nWriteMicros = m_rig.m_clock.NowMicros();
        };
    }

    // The wait after the last write of `bytes`, once the run is over.
    std::optional<SWaitAfterWrite> LastAfter(const Bytes& bytes)
    {
        Close();
        for (auto wait = m_waits.rbegin(); wait != m_waits.rend(); ++wait)
            if (wait->write == bytes)
                return *wait;
        return std::nullopt;
    }

private:
    void Close()
    {
        if (m_waits.empty())
            return;
        SWaitAfterWrite& last = m_waits.back();
        last.polls = m_rig.m_tap.m_nPollsSinceWrite;
        last.pauses = m_rig.m_tap.m_nPausesSinceWrite;
        last.micros = m_rig.m_clock.NowMicros() - m_nWriteMicros;
    }

    CSessionRig& m_rig;
    std::vector<SWaitAfterWrite> m_waits;
    std::uint64_t m_nWriteMicros = 0;
};

struct SProbeWait {
    const char* name;
    bool escAttached;
    bool repair;
    std::function<void(CSessionRig&)> run; // the monitor's steps up to the wait
    Bytes write;                           // the wait after the last write of this
    std::uint64_t pauses;
    std::uint64_t budgetMicros; // the polls' pauses, and the replies awaited before them
};

constexpr std::uint64_t LATENCY_MICROS = 200; // the emulated box's default

const SProbeWait PROBE_WAITS[] = {
    {.name = "box probe, box silent",
     .escAttached = true,
     .repair = false,
     .run =
         [](CSessionRig& rig) {
             rig.m_session.m_nTarget = TARGET_BOX;
             ASSERT_TRUE(rig.StepUntilState(LINK_IDENTIFIED));
             rig.m_box.InjectFault({EFault::NoReply, rig.m_box.WriteCount() + 1});
             rig.m_session.MonitorCycle();
         },
     .write = {CMD_BOX_VERSION},
     .pauses = 1,
     .budgetMicros = 100'000},
    {.name = "ESC probe, no ESC",
     .escAttached = false,
     .repair = false,
     .run =
         [](CSessionRig& rig) {
             rig.m_session.m_nTarget = TARGET_ESC;
             for (int step = 0; step < 3; ++step)
                 rig.m_session.MonitorCycle();
         },
     .write = {CMD_ESC_PROBE},
     .pauses = 1,
     .budgetMicros = 100'000},
    {.name = "handshake, no ESC, REPAIR MODE",
     .escAttached = false,
     .repair = true,
     .run =
         [](CSessionRig& rig) {
             rig.m_session.m_nTarget = TARGET_ESC;
             for (int step = 0; step < 2; ++step)
                 rig.m_session.MonitorCycle();
         },
     .write = {CMD_BOOTLOADER},
     .pauses = 1,
     .budgetMicros = 48'000}, // the six attempts' 8 polls each
    // The probe's reply ends its pause early; the wait for late bytes after
    // it is one pause of 50 polls.
    {.name = "late bytes before the info query",
     .escAttached = true,
     .repair = false,
     .run =
         [](CSessionRig& rig) {
             rig.m_session.m_nTarget = TARGET_ESC;
             ASSERT_TRUE(rig.StepUntilState(LINK_IDENTIFIED));
         },
     .write = {CMD_ESC_PROBE},
     .pauses = 2,
     .budgetMicros = LATENCY_MICROS + 50'000},
};

void PrintTo(const SProbeWait& row, std::ostream* out) { *out << row.name; }

class ProbeWaitTest : public ::testing::TestWithParam<SProbeWait> { };

TEST_P(ProbeWaitTest, UnansweredPollsAreOnePauseOfTheirWholeBudget)
{
    const SProbeWait& row = GetParam();
    SEmulatedBoxConfig config;
    config.escAttached = row.escAttached;
    CSessionRig rig(config);
    rig.m_port.m_bRepair = row.repair;
    CWaitRecorder recorder(rig);
    row.run(rig);
    const std::optional<SWaitAfterWrite> wait = recorder.LastAfter(row.write);
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->pauses, row.pauses);
    EXPECT_LE(wait->polls, 2 * row.pauses);
    // The budget is waited out whole, and no longer.
    EXPECT_GE(wait->micros, row.budgetMicros);
    EXPECT_LT(wait->micros, row.budgetMicros + 1'000);
}

INSTANTIATE_TEST_SUITE_P(Probes, ProbeWaitTest, ::testing::ValuesIn(PROBE_WAITS), SRowName());

// The monitor's handshake in REPAIR MODE: one CMD_BOOTLOADER and one wait
// for the budget of the six attempts, which an answer ends when it comes.
struct SProbeHandshake {
    const char* name;
    bool escAttached;
    std::uint64_t answerDelayMicros; // beyond the box's latency
    bool answered;
    std::uint64_t waitMicros; // from the write to the end of the wait
};

const SProbeHandshake PROBE_HANDSHAKES[] = {
    {.name = "loader answers", .escAttached = true, .answerDelayMicros = 0, .answered = true, .waitMicros = 200},
    {.name = "loader answers after 30 ms",
     .escAttached = true,
     .answerDelayMicros = 30'000,
     .answered = true,
     .waitMicros = 30'200},
    {.name = "loader answers after the budget",
     .escAttached = true,
     .answerDelayMicros = 50'000,
     .answered = false,
     .waitMicros = 48'000},
    {.name = "no ESC", .escAttached = false, .answerDelayMicros = 0, .answered = false, .waitMicros = 48'000},
};

void PrintTo(const SProbeHandshake& row, std::ostream* out) { *out << row.name; }

class ProbeHandshakeTest : public ::testing::TestWithParam<SProbeHandshake> { };

TEST_P(ProbeHandshakeTest, OneCommandAndOneWaitForTheWholeBudget)
{
    const SProbeHandshake& row = GetParam();
    SEmulatedBoxConfig config;
    config.escAttached = row.escAttached;
    CSessionRig rig(config);
    rig.OpenBox();
    if (row.answerDelayMicros > 0)
        rig.m_box.InjectFault({.kind = EFault::SplitReply,
                               .atWrite = rig.m_box.WriteCount() + 1,
                               .splitAt = 0,
                               .delayMicros = row.answerDelayMicros});
    CWaitRecorder recorder(rig);
    const std::uint64_t mark = rig.m_box.WriteCount();
    EXPECT_EQ(rig.m_session.Link().ProbeHandshake(), row.answered);
    EXPECT_EQ(rig.WritesSince(mark), std::vector<Bytes>{{CMD_BOOTLOADER}});
    const std::optional<SWaitAfterWrite> wait = recorder.LastAfter({CMD_BOOTLOADER});
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->pauses, 1u);
    EXPECT_GE(wait->micros, row.waitMicros);
    EXPECT_LT(wait->micros, row.waitMicros + 1'000);
}

INSTANTIATE_TEST_SUITE_P(RepairMode, ProbeHandshakeTest, ::testing::ValuesIn(PROBE_HANDSHAKES), SRowName());

// quarn-flash's pace in REPAIR MODE with the ESC chosen: while no loader
// answers the handshake, each cycle (a box check and the handshake) is
// padded to the window's 300 ms; once one answers, the cycles that identify
// it follow each other at once.
TEST(RepairPaceTest, UnansweredHandshakeWaitsTheWindowsCycleAndAnAnswerIsTakenAtOnce)
{
    SEmulatedBoxConfig config;
    config.escAttached = false;
    CSessionRig rig(config);
    rig.m_port.m_bRepair = true;
    rig.m_session.SetCyclePace(ECyclePace::BackToBack);
    rig.m_session.SelectTarget(TARGET_ESC);
    rig.m_session.WorkerCycle(); // opens the box
    for (int cycle = 0; cycle < 3; ++cycle) {
        const std::uint64_t start = rig.m_clock.NowMicros();
        const std::uint64_t mark = rig.m_box.WriteCount();
        rig.m_session.WorkerCycle();
        EXPECT_EQ(rig.WritesSince(mark), (std::vector<Bytes>{{CMD_BOX_VERSION}, {CMD_BOOTLOADER}}));
        const std::uint64_t cycleMicros = rig.m_clock.NowMicros() - start;
        EXPECT_GE(cycleMicros, (MONITOR_CYCLE_MS - 1) * 1000u);
        EXPECT_LE(cycleMicros, (MONITOR_CYCLE_MS + 1) * 1000u);
    }

    rig.m_box.Config().escAttached = true;
    const std::uint64_t plugged = rig.m_clock.NowMicros();
    for (int cycle = 0; cycle < 3 && !rig.m_session.IsIdentifiedFor(TARGET_ESC, true); ++cycle)
        rig.m_session.WorkerCycle();
    ASSERT_TRUE(rig.m_session.IsIdentifiedFor(TARGET_ESC, true));
    // The box check, the answered handshake, the probe and the info query
    // with its 50-poll wait for late bytes, without a pause between cycles.
    EXPECT_LT(rig.m_clock.NowMicros() - plugged, 60'000u);
}

bool IdentifyEsc(CSessionRig& rig)
{
    rig.m_session.SelectTarget(TARGET_ESC);
    for (int cycle = 0; cycle < 20 && !rig.m_session.IsIdentifiedFor(TARGET_ESC, false); ++cycle)
        rig.m_session.WorkerCycle();
    return rig.m_session.IsIdentifiedFor(TARGET_ESC, false);
}

// The identification waited for late bytes before its info query; the check
// before the update compares a full reply as soon as it has come.
TEST(ConfirmEscTest, ComparesTheInfoReplyAsSoonAsItIsThere)
{
    CSessionRig rig;
    ASSERT_TRUE(IdentifyEsc(rig));
    const std::uint64_t start = rig.m_clock.NowMicros();
    EXPECT_TRUE(rig.m_session.ConfirmDevice(EUpdateKind::Vx));
    EXPECT_LT(rig.m_clock.NowMicros() - start, 5'000u);
    EXPECT_EQ(rig.CountWrites({CMD_ESC_INFO}, rig.m_box.WriteCount() - 1), 1u);
}

// A byte already queued behind the probe's reply is cleared before the info
// query, so that it does not shift the reply that is compared.
TEST(ConfirmEscTest, ByteQueuedBehindTheProbeReplyDoesNotMixIntoTheInfoReply)
{
    CSessionRig rig;
    ASSERT_TRUE(IdentifyEsc(rig));
    bool injected = false;
    rig.m_tap.m_afterRead = [&] {
        if (!injected && rig.m_box.WriteCount() > 0
            && rig.WritesFrom(rig.m_box.WriteCount()).front() == Bytes{CMD_ESC_PROBE}) {
            injected = true;
            rig.m_box.InjectRxBytes({REPLY_ESC_PRESENT});
        }
    };
    EXPECT_TRUE(rig.m_session.ConfirmDevice(EUpdateKind::Vx));
    EXPECT_TRUE(injected);
}

} // namespace
} // namespace quarn::test
