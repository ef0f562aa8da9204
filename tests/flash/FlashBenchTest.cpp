// quarn-flash --repeat on the virtual clock: a bench of emulated ESCs, each
// swapped for the next after its line, one line per ESC and a summary at the
// end; an ESC left on is never loaded twice, a stop between ESCs ends the
// bench, and every ESC gets the bytes checked at the start.

#include "FlashRig.h"

#include "FlashExit.h"

#include "link/ForwardingUsb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>

namespace quarn::test {

namespace {

constexpr std::uint32_t FRAMES = 40;

using CFrames = std::vector<std::vector<std::uint8_t>>;

// Asks to stop once the clock reaches `stopAtMs`.
class CStopLater final : public CForwardingUsb {
public:
    CStopLater(CFlashRig& rig, std::uint32_t stopAtMs)
        : CForwardingUsb(rig.m_box)
        , m_rig(rig)
        , m_nStopAt(stopAtMs)
    {
    }
    UsbStatus Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written) override
    {
        if (m_rig.m_clock.GetTickCount() >= m_nStopAt)
            m_rig.m_stop.Raise(SIGINT);
        return CForwardingUsb::Write(handle, bytes, count, written);
    }

private:
    CFlashRig& m_rig;
    std::uint32_t m_nStopAt;
};

// A bench on the rig: what each ESC held when its line came, a stop asked
// once a given line is recorded, and one at `stopAtMs` at the latest, so
// that a bench that goes wrong ends.
class CBench {
public:
    explicit CBench(CFlashRig& rig, std::uint32_t stopAtMs = 5 * 60000)
        : m_rig(rig)
        , m_stopLater(rig, stopAtMs)
    {
        m_rig.m_pUsb = &m_stopLater;
        m_rig.m_output.m_observer = [this](const std::string& line) {
            if (line.rfind("esc ", 0) == 0)
                m_flashes.push_back(m_rig.m_box.EscFlash());
            if (line.rfind("update ", 0) == 0)
                ++m_nUpdates;
            for (const auto& [start, action] : m_actions)
                if (line.rfind(start, 0) == 0)
                    action();
        };
    }
    // Runs `action` when a line that starts with `start` is recorded.
    void At(const std::string& start, std::function<void()> action) { m_actions[start] = std::move(action); }
    // Ctrl+C once, at the first line that starts with `start` after one
    // that starts with `after`.
    void StopAt(const std::string& start, const std::string& after = "")
    {
        m_bArmed = after.empty();
        if (!after.empty())
            At(after, [this] { m_bArmed = true; });
        At(start, [this] {
            if (m_bArmed)
                m_rig.m_stop.Raise(SIGINT);
            m_bArmed = false;
        });
    }
    // The bench's own lines in order: "esc ..." and "summary ...".
    std::vector<std::string> BenchLines() const
    {
        std::vector<std::string> lines;
        std::copy_if(
            m_rig.m_output.m_lines.begin(), m_rig.m_output.m_lines.end(), std::back_inserter(lines),
            [](const std::string& line) { return line.rfind("esc ", 0) == 0 || line.rfind("summary", 0) == 0; });
        return lines;
    }

    std::vector<CFrames> m_flashes; // each ESC's flash when its line came
    int m_nUpdates = 0;

private:
    CFlashRig& m_rig;
    CStopLater m_stopLater;
    std::map<std::string, std::function<void()>> m_actions;
    bool m_bArmed = false;
};

} // namespace

// Three ESCs, one after another: each is loaded with the whole file, its line
// tells its number and the version it had, and Ctrl+C after the last ends
// the bench with the counts. The second fails midway: the bench counts it,
// goes on with the third and ends with the failure's status.
struct SBenchCase {
    const char* name;
    bool secondFails;
    int exit;
    std::vector<std::string> lines;
};

void PrintTo(const SBenchCase& row, std::ostream* out) { *out << row.name; }

class FlashBenchTest : public ::testing::TestWithParam<SBenchCase> { };

const SBenchCase BENCHES[] = {
    {"ThreeEscsLoaded", false, FLASH_LOADED, {"esc 1 1020304 0", "esc 2 1020305 0", "esc 3 1020306 0", "summary 3 0"}},
    {"SecondEscFails", true, FLASH_FAILED, {"esc 1 1020304 0", "esc 2 1020305 6", "esc 3 1020306 0", "summary 2 1"}},
};

TEST_P(FlashBenchTest, LoadsEachEscOnceAndSumsUp)
{
    const SBenchCase& row = GetParam();
    CFlashRig rig;
    rig.m_nSwaps = 2;
    CBench bench(rig);
    if (row.secondFails) {
        // The ESC stops answering in the middle of the second update only.
        bench.At("esc 1 ", [&] { rig.m_faults = {SFault{EFault::NoReply, 20, 0}}; });
        bench.At("esc 2 ", [&] { rig.m_faults.clear(); });
    }
    bench.StopAt("esc 3 ");

    EXPECT_EQ(rig.Repeat(rig.WriteVx("esc.vx", FRAMES)), row.exit);

    EXPECT_EQ(bench.BenchLines(), row.lines);
    EXPECT_EQ(bench.m_nUpdates, 3);
    // Each ESC taken off is told.
    for (const char* gone : {"notice ESC 1 no longer answers", "notice ESC 2 no longer answers"})
        EXPECT_TRUE(rig.m_output.HasStartingWith(gone)) << gone;
    EXPECT_EQ(rig.m_output.m_lines.back(), "result " + std::to_string(row.exit) + " ");
    ASSERT_EQ(bench.m_flashes.size(), 3u);
    EXPECT_EQ(bench.m_flashes[0].size(), FRAMES);
    EXPECT_TRUE(bench.m_flashes[2] == bench.m_flashes[0]);
    if (row.secondFails) {
        EXPECT_LT(bench.m_flashes[1].size(), FRAMES);
        EXPECT_TRUE(rig.m_output.HasStartingWith("message  Update Error: Data receive error!"));
    } else {
        EXPECT_TRUE(bench.m_flashes[1] == bench.m_flashes[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(Benches, FlashBenchTest, ::testing::ValuesIn(BENCHES),
                         [](const auto& row) { return std::string(row.param.name); });

namespace {

// An ESC that nobody takes off stays on the bench for a minute.
struct SLeftOnCase {
    const char* name;
    bool repair;
    std::optional<SFault> fault;
    std::string line;
};

void PrintTo(const SLeftOnCase& row, std::ostream* out) { *out << row.name; }

const SLeftOnCase LEFT_ON[] = {
    {"LoadedEsc", false, std::nullopt, "esc 1 1020304 0"},
    // Its loader waits, and answers only REPAIR MODE's probe.
    {"FailedEsc", false, SFault{EFault::NoReply, 20, 0}, "esc 1 1020304 6"},
    // REPAIR MODE is ticked again after the restart was seen without it: the
    // ESC's identification starts afresh, and it is still the same ESC.
    {"LoadedEscInRepairMode", true, std::nullopt, "esc 1 1020304 0"},
};

class FlashBenchLeftOnTest : public ::testing::TestWithParam<SLeftOnCase> { };

} // namespace

TEST_P(FlashBenchLeftOnTest, IsNotLoadedTwice)
{
    const SLeftOnCase& row = GetParam();
    constexpr std::uint32_t MINUTE_MS = 60000;
    CFlashRig rig;
    rig.m_bRepair = row.repair;
    if (row.fault)
        rig.m_faults.push_back(*row.fault);
    CBench bench(rig, MINUTE_MS);
    std::uint64_t writesAtLine = 0;
    bench.At("esc 1 ", [&] { writesAtLine = rig.m_box.WriteCount(); });

    const int exit = rig.Repeat(rig.WriteVx("esc.vx", FRAMES));

    EXPECT_EQ(bench.m_nUpdates, 1);
    EXPECT_EQ(bench.BenchLines(), (std::vector<std::string>{row.line, row.fault ? "summary 0 1" : "summary 1 0"}));
    EXPECT_EQ(exit, row.fault ? FLASH_FAILED : FLASH_LOADED);
    EXPECT_GE(rig.m_clock.GetTickCount(), MINUTE_MS) << "the bench waited for the ESC to go";
    // Waiting is no busy loop: the ESC is asked a few times a second, not as
    // fast as the box answers (hundreds of times).
    constexpr std::uint64_t MOST_WRITES_A_SECOND = 20;
    EXPECT_LT(rig.m_box.WriteCount() - writesAtLine, MOST_WRITES_A_SECOND * MINUTE_MS / 1000);
}

INSTANTIATE_TEST_SUITE_P(LeftOn, FlashBenchLeftOnTest, ::testing::ValuesIn(LEFT_ON),
                         [](const auto& row) { return std::string(row.param.name); });

namespace {

// Puts the box back on the bus once the clock reaches `plugAtMs`, as the
// bench's operator does after pulling it out.
class CPlugLater final : public CForwardingUsb {
public:
    CPlugLater(CFlashRig& rig, CUsbXpress& next)
        : CForwardingUsb(next)
        , m_rig(rig)
    {
    }
    UsbStatus GetNumDevices(std::uint32_t& count) override
    {
        if (m_nPlugAt && m_rig.m_clock.GetTickCount() >= *m_nPlugAt) {
            m_rig.m_box.Plug();
            m_nPlugAt.reset();
        }
        return CForwardingUsb::GetNumDevices(count);
    }
    // Pulls the box out now and puts it back `awayMs` later.
    void Unplug(std::uint32_t awayMs)
    {
        m_rig.m_box.Unplug();
        m_nPlugAt = m_rig.m_clock.GetTickCount() + awayMs;
    }

private:
    CFlashRig& m_rig;
    std::optional<std::uint32_t> m_nPlugAt;
};

// What the bench's operator does once the first ESC's line is out.
enum class EOperator {
    QuickSwap,           // another ESC on 400 ms after the first came off
    BoxAwayWithSameEsc,  // the box out for 3 s, the same ESC on it
    BoxAwayWithOtherEsc, // the box out for 3 s, the ESC swapped meanwhile
};

struct SOperatorCase {
    const char* name;
    EOperator move;
    std::vector<std::string> lines;
    std::string line; // the start of the line that tells the event
    bool repair = false;
};

void PrintTo(const SOperatorCase& row, std::ostream* out) { *out << row.name; }

const SOperatorCase OPERATORS[] = {
    {"QuickSwap",
     EOperator::QuickSwap,
     {"esc 1 1020304 0", "esc 2 1020305 0", "summary 2 0"},
     "notice The ESC now answers with firmware version 1020305, not 1020304 as ESC 1 after its load: another ESC."},
    // In REPAIR MODE the loaded ESC is identified without it, then looked for
    // with it again: the operator's swap may come in between.
    {"QuickSwapInRepairMode",
     EOperator::QuickSwap,
     {"esc 1 1020304 0", "esc 2 1020305 0", "summary 2 0"},
     "notice The ESC now answers with firmware version 1020305, not 1020304 as ESC 1 after its load: another ESC.",
     true},
    {"BoxAwayWithSameEsc",
     EOperator::BoxAwayWithSameEsc,
     {"esc 1 1020304 0", "summary 1 0"},
     "notice The ESC behind the programming box shows firmware version 1020304, as ESC 1 after its load: it is "
     "taken for ESC 1 and not loaded again."},
    {"BoxAwayWithOtherEsc",
     EOperator::BoxAwayWithOtherEsc,
     {"esc 1 1020304 0", "esc 2 1020305 0", "summary 2 0"},
     "version esc 1020305"},
};

class FlashBenchOperatorTest : public ::testing::TestWithParam<SOperatorCase> { };

} // namespace

// Every ESC event gets a line: an ESC that shows another version than the
// last one did after its load is another ESC however short the gap, and the
// ESC behind a box that went away and came back is not loaded again unsaid.
TEST_P(FlashBenchOperatorTest, TellsEachEscEventAndLoadsEachEscOnce)
{
    const SOperatorCase& row = GetParam();
    constexpr std::uint32_t MINUTE_MS = 60000;
    CFlashRig rig;
    rig.m_bRepair = row.repair;
    CBench bench(rig, MINUTE_MS);
    CPlugLater plug(rig, *rig.m_pUsb);
    rig.m_pUsb = &plug;
    bench.At("esc 1 ", [&] {
        switch (row.move) {
        case EOperator::QuickSwap:
            rig.m_box.SwapEsc(400);
            break;
        case EOperator::BoxAwayWithSameEsc:
            plug.Unplug(3000);
            break;
        case EOperator::BoxAwayWithOtherEsc:
            plug.Unplug(3000);
            rig.m_box.SwapEsc(1000);
            break;
        }
    });
    bench.StopAt("esc 2 ");

    rig.Repeat(rig.WriteVx("esc.vx", FRAMES));

    EXPECT_EQ(bench.BenchLines(), row.lines);
    EXPECT_EQ(bench.m_nUpdates, int(row.lines.size()) - 1);
    EXPECT_TRUE(rig.m_output.HasStartingWith(row.line)) << row.line;
    if (row.move != EOperator::QuickSwap) {
        EXPECT_TRUE(rig.m_output.Has("link 0")) << "the box that went away is told";
        // It was the box that went, not the ESC that was taken off.
        EXPECT_FALSE(rig.m_output.HasStartingWith("notice ESC 1 no longer answers"));
    }
}

INSTANTIATE_TEST_SUITE_P(Operators, FlashBenchOperatorTest, ::testing::ValuesIn(OPERATORS),
                         [](const auto& row) { return std::string(row.param.name); });

// A bench in REPAIR MODE: ESCs whose firmware does not start, each found by
// its loader. After each restart, seen without REPAIR MODE, the next ESC is
// looked for with it again.
TEST(FlashBenchRepairTest, EveryEscIsFoundByItsLoader)
{
    SEmulatedBoxConfig config;
    config.escImageComplete = false;
    CFlashRig rig(config);
    rig.m_bRepair = true;
    rig.m_nSwaps = 2;
    CBench bench(rig);
    bench.StopAt("esc 3 ");

    EXPECT_EQ(rig.Repeat(rig.WriteVx("esc.vx", FRAMES)), FLASH_LOADED);

    EXPECT_EQ(bench.BenchLines(),
              (std::vector<std::string>{"esc 1 1020304 0", "esc 2 1020305 0", "esc 3 1020306 0", "summary 3 0"}));
}

// Ctrl+C between ESCs ends the bench with its summary; during an update the
// update goes on to its end, and the bench ends after it.
struct SStopCase {
    const char* name;
    std::string stopAt; // the start of the recorded line at which the stop is asked
    std::string after;  // the first such line after this one
    int updates;
    std::string summary;
    std::string notices; // what the stop request wrote
};

void PrintTo(const SStopCase& row, std::ostream* out) { *out << row.name; }

const SStopCase STOPS[] = {
    {"BeforeTheFirstEsc", "link 1", "", 0, "summary 0 0", ""},
    {"BetweenTwoEscs", "esc 1 ", "", 1, "summary 1 0", ""},
    {"DuringTheSecondUpdate", "progress ", "esc 1 ", 2, "summary 2 0", TEXT_WAIT_FOR_UPDATE},
};

class FlashBenchStopTest : public ::testing::TestWithParam<SStopCase> { };

TEST_P(FlashBenchStopTest, EndsTheBenchWithItsSummary)
{
    const SStopCase& row = GetParam();
    CFlashRig rig;
    rig.m_nSwaps = 5;
    CBench bench(rig);
    bench.StopAt(row.stopAt, row.after);

    EXPECT_EQ(rig.Repeat(rig.WriteVx("esc.vx", FRAMES)), FLASH_LOADED);

    EXPECT_EQ(bench.m_nUpdates, row.updates);
    ASSERT_FALSE(bench.BenchLines().empty());
    EXPECT_EQ(bench.BenchLines().back(), row.summary);
    EXPECT_EQ(std::count_if(rig.m_output.m_lines.begin(), rig.m_output.m_lines.end(),
                            [](const std::string& line) { return line.rfind("esc ", 0) == 0; }),
              row.updates);
    for (const CFrames& flash : bench.m_flashes)
        EXPECT_EQ(flash.size(), FRAMES) << "an update is never cut short";
    EXPECT_EQ(rig.m_notices.Drain(), row.notices);
}

INSTANTIATE_TEST_SUITE_P(Stops, FlashBenchStopTest, ::testing::ValuesIn(STOPS),
                         [](const auto& row) { return std::string(row.param.name); });

// The file is read once, before the first ESC: saved over or removed during
// the bench, every ESC still gets the bytes that were checked.
struct SFileChangeCase {
    const char* name;
    bool removed; // else saved over with another good file
};

void PrintTo(const SFileChangeCase& row, std::ostream* out) { *out << row.name; }

const SFileChangeCase FILE_CHANGES[] = {{"SavedOver", false}, {"Removed", true}};

class FlashBenchFileTest : public ::testing::TestWithParam<SFileChangeCase> { };

TEST_P(FlashBenchFileTest, EveryEscGetsTheBytesCheckedAtTheStart)
{
    CFlashRig rig;
    rig.m_nSwaps = 1;
    CBench bench(rig);
    const std::string file = rig.WriteVx("esc.vx", FRAMES);
    bench.At("esc 1 ", [&] {
        if (GetParam().removed)
            std::filesystem::remove(file);
        else
            rig.WriteVx("esc.vx", FRAMES + 7);
    });
    bench.StopAt("esc 2 ");

    EXPECT_EQ(rig.Repeat(file), FLASH_LOADED);

    ASSERT_EQ(bench.m_flashes.size(), 2u);
    EXPECT_EQ(bench.m_flashes[0].size(), FRAMES);
    EXPECT_TRUE(bench.m_flashes[1] == bench.m_flashes[0]) << "the second ESC got other bytes";
    EXPECT_EQ(bench.BenchLines(), (std::vector<std::string>{"esc 1 1020304 0", "esc 2 1020305 0", "summary 2 0"}));
}

INSTANTIATE_TEST_SUITE_P(FileChanges, FlashBenchFileTest, ::testing::ValuesIn(FILE_CHANGES),
                         [](const auto& row) { return std::string(row.param.name); });

// A damaged file is refused before the bench begins: no ESC is waited for.
TEST(FlashBenchRefusalTest, ADamagedFileIsRefusedBeforeAnyEsc)
{
    CFlashRig rig;

    EXPECT_EQ(rig.Repeat(rig.m_folder.WriteFile("damaged.vx", ":0102\n:01020\n")), FLASH_REFUSED);

    EXPECT_EQ(rig.m_box.WriteCount(), 0u);
    EXPECT_FALSE(rig.m_output.HasStartingWith("summary"));
}

// A bench waits without end: a box that another program holds is told at
// once, and once only, not left to look like no box at all.
class CStopAfterCounts final : public CForwardingUsb {
public:
    CStopAfterCounts(CFlashRig& rig, int counts)
        : CForwardingUsb(rig.m_box)
        , m_rig(rig)
        , m_nLeft(counts)
    {
    }
    UsbStatus GetNumDevices(std::uint32_t& count) override
    {
        if (--m_nLeft == 0)
            m_rig.m_stop.Raise(SIGINT);
        return CForwardingUsb::GetNumDevices(count);
    }

private:
    CFlashRig& m_rig;
    int m_nLeft;
};

TEST(FlashBenchUnusableBoxTest, TellsTheBoxThatCannotBeOpenedOnce)
{
    CFlashRig rig;
    SEmulatedDevice held = EmulatedDevice("1-1", "", true);
    held.failOpen = true;
    held.openRefusal = EOpenRefusal::InUse;
    rig.m_box.SetDevices({held});
    CStopAfterCounts stop(rig, 20);
    rig.m_pUsb = &stop;
    rig.Repeat(rig.WriteVx("esc.vx", FRAMES));
    const auto told
        = std::count_if(rig.m_output.m_lines.begin(), rig.m_output.m_lines.end(), [](const std::string& line) {
              return line.rfind("notice The programming box at USB 1-1 cannot be opened: in use by another program.", 0)
                  == 0;
          });
    EXPECT_EQ(told, 1);
}

// A box whose firmware does not start comes and goes for ever, restarted by
// the monitor from its bootloader each time: a bench that waits without end
// tells it once, with the box's REPAIR MODE load.
TEST(FlashBenchBootloaderOnlyTest, TellsTheBoxThatAnswersOnlyInItsBootloaderOnce)
{
    SEmulatedBoxConfig config;
    config.startInBootloader = true;
    CFlashRig rig(config);
    CStopAfterCounts stop(rig, 200);
    rig.m_pUsb = &stop;
    rig.Repeat(rig.WriteVx("esc.vx", FRAMES));
    const auto told
        = std::count_if(rig.m_output.m_lines.begin(), rig.m_output.m_lines.end(), [](const std::string& line) {
              return line
                  == "notice The programming box answers only in REPAIR MODE: its firmware does not start. Load it "
                     "again: quarn-flash --repair --box FILE";
          });
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(rig.m_box.InBootloader());
}

} // namespace quarn::test
