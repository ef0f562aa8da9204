// How the monitor's probes wait: a probe that gets no answer sits out its
// whole budget of polls as one pause, not one pause a millisecond (in REPAIR
// MODE with quarn-flash at the window's pace while no loader answers the
// handshake), and the check before an update takes the ESC's info reply as
// soon as it is there.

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
             rig.m_session.SelectTarget(TARGET_BOX);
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
             rig.m_session.SelectTarget(TARGET_ESC);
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
             rig.m_session.SelectTarget(TARGET_ESC);
             for (int step = 0; step < 2; ++step)
                 rig.m_session.MonitorCycle();
         },
     .write = {CMD_BOOTLOADER},
     .pauses = 1,
     .budgetMicros = 8'000},
    // The probe's reply ends its pause early; the wait for late bytes after
    // it is one pause of 50 polls.
    {.name = "late bytes before the info query",
     .escAttached = true,
     .repair = false,
     .run =
         [](CSessionRig& rig) {
             rig.m_session.SelectTarget(TARGET_ESC);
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

// quarn-flash's pace in REPAIR MODE with the ESC chosen: while no loader
// answers the handshake, each cycle (the box check and the handshake's six
// attempts) is padded to the window's 300 ms; an ESC put on is answered by
// the next attempt that reaches it, and the cycles that identify it follow
// each other at once.
struct SRepairPutOn {
    const char* name;
    std::uint32_t putOnMs;     // after a paced cycle began
    std::uint64_t limitMicros; // from the ESC put on until it is identified
};

// Identifying an answering loader (the box check, the handshake, the
// probe and the info query with its 50-poll wait for late bytes) takes
// under 60 ms; an ESC put on after the cycle's last attempt waits for the
// rest of that cycle first.
constexpr std::uint64_t IDENTIFY_MICROS = 60'000;

const SRepairPutOn REPAIR_PUT_ONS[] = {
    {.name = "put on as the cycle begins", .putOnMs = 0, .limitMicros = IDENTIFY_MICROS},
    {.name = "put on during the handshake", .putOnMs = 20, .limitMicros = IDENTIFY_MICROS},
    {.name = "put on after the last attempt",
     .putOnMs = 45,
     .limitMicros = (MONITOR_CYCLE_MS - 45) * 1000u + IDENTIFY_MICROS},
};

void PrintTo(const SRepairPutOn& row, std::ostream* out) { *out << row.name; }

class RepairPaceTest : public ::testing::TestWithParam<SRepairPutOn> { };

TEST_P(RepairPaceTest, UnansweredHandshakeWaitsTheWindowsCycleAndAnAnswerIsTakenAtOnce)
{
    const SRepairPutOn& row = GetParam();
    SEmulatedBoxConfig config;
    config.escAttached = false;
    config.escImageComplete = false; // only its loader answers
    CSessionRig rig(config);
    rig.m_port.m_bRepair = true;
    rig.m_session.SetCyclePace(ECyclePace::BackToBack);
    rig.m_session.SelectTarget(TARGET_ESC);
    rig.m_session.WorkerCycle(); // opens the box
    const std::vector<Bytes> unanswered = {{CMD_BOX_VERSION}, {CMD_BOOTLOADER}, {CMD_BOOTLOADER}, {CMD_BOOTLOADER},
                                           {CMD_BOOTLOADER},  {CMD_BOOTLOADER}, {CMD_BOOTLOADER}};
    for (int cycle = 0; cycle < 3; ++cycle) {
        const std::uint64_t start = rig.m_clock.NowMicros();
        const std::uint64_t mark = rig.m_box.WriteCount();
        rig.m_session.WorkerCycle();
        EXPECT_EQ(rig.WritesSince(mark), unanswered);
        const std::uint64_t cycleMicros = rig.m_clock.NowMicros() - start;
        EXPECT_GE(cycleMicros, (MONITOR_CYCLE_MS - 1) * 1000u);
        EXPECT_LE(cycleMicros, (MONITOR_CYCLE_MS + 1) * 1000u);
    }

    rig.m_box.SwapEsc(row.putOnMs);
    const std::uint64_t putOn = rig.m_clock.NowMicros() + std::uint64_t(row.putOnMs) * 1000;
    for (int cycle = 0; cycle < 5 && !rig.m_session.IsIdentifiedFor(TARGET_ESC, true); ++cycle)
        rig.m_session.WorkerCycle();
    ASSERT_TRUE(rig.m_session.IsIdentifiedFor(TARGET_ESC, true));
    EXPECT_LT(rig.m_clock.NowMicros() - putOn, row.limitMicros);
}

INSTANTIATE_TEST_SUITE_P(QuarnFlash, RepairPaceTest, ::testing::ValuesIn(REPAIR_PUT_ONS), SRowName());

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
