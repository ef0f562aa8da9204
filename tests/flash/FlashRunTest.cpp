// quarn-flash's runs against the emulated box on the virtual clock: the exit
// status and the window's text for each outcome, the wait for the box, and
// Ctrl+C before and during an update.

#include "FlashRig.h"

#include "FlashExit.h"

#include "emulator/UpdateFileWriter.h"
#include "link/ForwardingUsb.h"
#include "monitor/SelectCheck.h"
#include "update/EscProgress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>

namespace quarn::test {

namespace {

// Must stay above 30, the write at which the midway faults strike, so that these updates break off
// before their end.
constexpr std::uint32_t FRAMES = 60;

// Bytes 4 to 6 of the info carry the protocol mark that makes this ESC take *.upd files; the
// default configuration's ESC takes *.vx.
SEmulatedBoxConfig RecordsEsc()
{
    SEmulatedBoxConfig config;
    config.escInfo = {0x01, 0x02, 0x03, 0x04, ESC_PROTOCOL_UPD1[0], ESC_PROTOCOL_UPD1[1], ESC_PROTOCOL_UPD1[2], 0x00};
    return config;
}

enum class EFile { GoodVx, DamagedVx, GoodUpd, ShortUpd };

struct SOutcomeCase {
    const char* name;
    SEmulatedBoxConfig box;
    EFile file;
    std::optional<SFault> fault;
    int exit;
    std::string line; // a line the run must have recorded
    bool updateStarts;
    // Also true for an update that fails midway: the ESC is erased before the frames are through,
    // so a failure leaves it without its old firmware. A refusal must leave it untouched.
    bool escErased;
};

// The box itself still answers, so a run ends with FLASH_NOT_IDENTIFIED and not with FLASH_NO_BOX.
SEmulatedBoxConfig WithoutEsc()
{
    SEmulatedBoxConfig config;
    config.escAttached = false;
    return config;
}

// The last byte, 0x25, is 37 in decimal: the box reports EE460137, one below the EE460138 of the
// default configuration.
SEmulatedBoxConfig OldBox()
{
    SEmulatedBoxConfig config;
    config.boxVersion = {0x46, 0x01, 0x25};
    return config;
}

std::string Loaded() { return std::string("result 0 ") + TEXT_LOADED; }

// The rows fall into three groups: loaded, refused with nothing started or erased, and failed
// after the erase. A row's line is compared as a prefix, so long texts are given only as far as
// they matter.
const SOutcomeCase OUTCOMES[] = {
    {"VxLoaded", {}, EFile::GoodVx, std::nullopt, FLASH_LOADED, Loaded(), true, true},
    {"UpdLoaded", RecordsEsc(), EFile::GoodUpd, std::nullopt, FLASH_LOADED, Loaded(), true, true},
    {"NoEscBehindTheBox", WithoutEsc(), EFile::GoodVx, std::nullopt, FLASH_NOT_IDENTIFIED,
     std::string("message ") + TEXT_DEVICE_CONNECTION_ERROR, false, false},
    {"BoxTooOldForEscUpdates", OldBox(), EFile::GoodVx, std::nullopt, FLASH_REFUSED,
     std::string("message ") + TEXT_BOX_TOO_OLD, false, false},
    // A damaged file is refused before the wait for the box: nothing is sent.
    {"DamagedVx", {}, EFile::DamagedVx, std::nullopt, FLASH_REFUSED, "notice Nothing was sent.", false, false},
    // The ESC's info names the other kind: refused before the update is
    // said to start.
    {"VxForAnEscThatTakesRecords", RecordsEsc(), EFile::GoodVx, std::nullopt, FLASH_REFUSED,
     "notice The ESC takes *.upd files", false, false},
    {"UpdForAnEscThatTakesVx",
     {},
     EFile::GoodUpd,
     std::nullopt,
     FLASH_REFUSED,
     "notice The ESC takes *.vx files",
     false,
     false},
    {"UpdNotWholeRecords", RecordsEsc(), EFile::ShortUpd, std::nullopt, FLASH_REFUSED, "notice Nothing was sent.",
     false, false},
    {"EscSilentMidway",
     {},
     EFile::GoodVx,
     SFault{EFault::NoReply, 30, 0},
     FLASH_FAILED,
     "message  Update Error: Data receive error!",
     true,
     true},
    {"BoxUnpluggedMidway", RecordsEsc(), EFile::GoodUpd, SFault{EFault::Unplug, 30, 0}, FLASH_FAILED,
     "message Update Error: Data transfer error!\nThe programming box is no longer connected: plug it in "
     "again.\nThe ESC may not start now",
     true, true},
};

// GoogleTest finds this overload through the row's type and prints the name in a failure instead
// of the struct's raw bytes.
void PrintTo(const SOutcomeCase& row, std::ostream* out) { *out << row.name; }

class FlashOutcomeTest : public ::testing::TestWithParam<SOutcomeCase> { };

} // namespace

TEST_P(FlashOutcomeTest, ExitsWithTheOutcomesStatusAndTheWindowsText)
{
    const SOutcomeCase& row = GetParam();
    CFlashRig rig(row.box);
    std::string file;
    switch (row.file) {
    case EFile::GoodVx:
        file = rig.WriteVx("esc.vx", FRAMES);
        break;
    case EFile::DamagedVx:
        // The second line has five hex digits after the colon, which cannot make whole bytes.
        file = rig.m_folder.WriteFile("damaged.vx", ":0102\n:01020\n");
        break;
    case EFile::GoodUpd:
        file = rig.WriteUpd("esc.upd", FRAMES);
        break;
    case EFile::ShortUpd:
        // Ten bytes are less than a single record of 24.
        file = rig.m_folder.WriteFile("short.upd", "ten bytes!");
        break;
    }
    // Has to be in place before Update, whose hook reads m_faults when the run takes its file.
    if (row.fault)
        rig.m_faults.push_back(*row.fault);
    EXPECT_EQ(rig.Update(TARGET_ESC, file), row.exit);

    EXPECT_TRUE(rig.m_output.HasStartingWith(row.line)) << row.line;
    EXPECT_EQ(rig.m_output.m_lines.back().rfind("result " + std::to_string(row.exit), 0), 0u)
        << rig.m_output.m_lines.back();
    EXPECT_EQ(rig.m_output.HasStartingWith("update "), row.updateStarts);
    EXPECT_EQ(rig.m_box.EscErased(), row.escErased);
    // The emulated flash holds one entry per line or record, so a full load shows exactly FRAMES
    // of them.
    if (row.exit == FLASH_LOADED) {
        EXPECT_EQ(rig.m_box.EscFlash().size(), FRAMES);
    }
    // m_writesAtFile is set only if the run got as far as taking its file. From then on a refusal
    // may add no write, while the identification's earlier writes are allowed.
    if (row.exit == FLASH_REFUSED && rig.m_writesAtFile) {
        EXPECT_EQ(rig.m_box.WriteCount(), *rig.m_writesAtFile) << "a refused file sends nothing";
    }
    // Stricter than the check above: these files are bad in themselves, so not even the
    // identification may have written to the box.
    if (row.exit == FLASH_REFUSED && (row.file == EFile::DamagedVx || row.file == EFile::ShortUpd)) {
        EXPECT_EQ(rig.m_box.WriteCount(), 0u) << "a bad file is refused before the box is looked for";
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, FlashOutcomeTest, ::testing::ValuesIn(OUTCOMES),
                         [](const auto& row) { return std::string(row.param.name); });

namespace {

// The emulated ESC's loader refuses a line that is no whole Intel HEX record:
// --emulated says so and how to try the file with the loader that takes
// every line; a lost answer or a frame cut short on the link is no refusal,
// and against a real box there is no model to ask.
enum class EVxFile { Good, BadChecksumOnLine3, DataAfterTheEnd };

// The defaults describe the usual row: the strict loader, the emulated box's explanation switched
// on and a failed update. A row names only what differs, in the order of the fields, as designated
// initializers require.
struct SRefusalCase {
    const char* name;
    EVxFile file;
    EEscLoader loader = EEscLoader::HexRecords;
    bool emulated = true;
    std::optional<SFault> fault = std::nullopt;
    int exit = FLASH_FAILED;
    std::string explanation = {}; // the notice's start; empty: no notice about the loader
};

// The file with the bad checksum appears three times, and only the set-up differs: the strict
// loader refuses it with a notice, the loader that takes any line loads it, and without a model to
// ask the same failure stays unexplained. In the last two rows the file is good and the link is at
// fault.
const SRefusalCase REFUSALS[] = {
    {.name = "RefusedLineIsNamed",
     .file = EVxFile::BadChecksumOnLine3,
     .explanation = "notice The emulated ESC's loader refused line 3 of the file: its checksum is wrong."},
    {.name = "DataAfterTheEndIsNamed",
     .file = EVxFile::DataAfterTheEnd,
     .explanation = "notice The emulated ESC's loader refused line 5 of the file: it comes after the end-of-file"},
    {.name = "AnyLoaderTakesTheFile",
     .file = EVxFile::BadChecksumOnLine3,
     .loader = EEscLoader::Any,
     .exit = FLASH_LOADED},
    {.name = "NoModelToAskForARealBox", .file = EVxFile::BadChecksumOnLine3, .emulated = false},
    {.name = "LostAnswerIsNoRefusal", .file = EVxFile::Good, .fault = SFault{EFault::NoReply, 7, 0}},
    {.name = "FrameCutShortIsNoRefusal", .file = EVxFile::Good, .fault = SFault{EFault::ShortWrite, 7, 0}},
};

void PrintTo(const SRefusalCase& row, std::ostream* out) { *out << row.name; }

// Four data frames and the end frame make five lines. Each variant changes one thing, so that the
// line number in the notice is known beforehand.
std::string VxFileText(EVxFile file)
{
    std::vector<std::vector<std::uint8_t>> frames = VxImage({{0x10, 0x11}, {0x20, 0x21}, {0x30, 0x31}, {0x40}});
    switch (file) {
    case EVxFile::Good:
        break;
    case EVxFile::BadChecksumOnLine3:
        frames[2].back() ^= 0x01;
        break;
    case EVxFile::DataAfterTheEnd:
        frames.insert(frames.begin() + 3, VxEndFrame());
        break;
    }
    return VxText(frames, "\n");
}

class FlashRefusalTest : public ::testing::TestWithParam<SRefusalCase> { };

} // namespace

TEST_P(FlashRefusalTest, ARefusalOfTheEmulatedLoaderIsExplainedBeforeTheResult)
{
    const SRefusalCase& row = GetParam();
    SEmulatedBoxConfig config;
    // Set before the rig is built, because the rig hands the configuration to the box in its
    // constructor.
    config.escLoader = row.loader;
    CFlashRig rig(config);
    rig.m_bEmulated = row.emulated;
    if (row.fault)
        rig.m_faults.push_back(*row.fault);

    EXPECT_EQ(rig.Update(TARGET_ESC, rig.m_folder.WriteFile("esc.vx", VxFileText(row.file))), row.exit);

    const std::vector<std::string>& lines = rig.m_output.m_lines;
    // The notice is looked up at size() - 2 below, which would wrap around with fewer than two
    // lines.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back().rfind("result " + std::to_string(row.exit), 0), 0u) << lines.back();
    // Searched by the common beginning and not by the row's own text, so that a row without an
    // explanation fails on any notice of this kind.
    const bool explained = rig.m_output.HasStartingWith("notice The emulated");
    EXPECT_EQ(explained, !row.explanation.empty());
    if (explained) {
        // The explanation has to stand directly before the result, the last line.
        const std::string& notice = lines[lines.size() - 2];
        EXPECT_EQ(notice.rfind(row.explanation, 0), 0u) << notice;
        EXPECT_NE(notice.find("add --esc-loader any."), std::string::npos) << notice;
        EXPECT_TRUE(rig.m_output.HasStartingWith("message  Update Error: Data receive error!"));
    }
}

INSTANTIATE_TEST_SUITE_P(Refusals, FlashRefusalTest, ::testing::ValuesIn(REFUSALS),
                         [](const auto& row) { return std::string(row.param.name); });

namespace {

// Plugs the box in once the clock reaches `plugAtMs`.
class CLatePlug final : public CForwardingUsb {
public:
    CLatePlug(CEmulatedBox& box, CClock& clock, std::uint32_t plugAtMs)
        : CForwardingUsb(box)
        , m_box(box)
        , m_clock(clock)
        , m_nPlugAt(plugAtMs)
    {
        // The box is away before the run's first look at the bus, even in a row that plugs it in
        // at 0 ms.
        m_box.Unplug();
    }
    UsbStatus GetNumDevices(std::uint32_t& count) override
    {
        // The run asks for the device count while it waits, which makes this the place to act on
        // the virtual clock: no other thread is needed. Plugging comes before forwarding, so the
        // same call already counts the box.
        if (m_clock.GetTickCount() >= m_nPlugAt)
            m_box.Plug();
        return CForwardingUsb::GetNumDevices(count);
    }

private:
    CEmulatedBox& m_box;
    CClock& m_clock;
    std::uint32_t m_nPlugAt;
};

// The largest 32-bit tick count, about 49.7 days in milliseconds, while these runs end after
// seconds.
constexpr std::uint32_t NEVER = 0xFFFFFFFF;

struct SWaitCase {
    const char* name;
    std::uint32_t plugAtMs;
    std::uint32_t waitMs;
    int exit;
    // The lower bound is included and the upper one is not. For NoWaitAtAll the end may lie from 0
    // up to and including MONITOR_CYCLE_MS, so one cycle is tolerated even without a wait.
    std::uint32_t endsNotBeforeMs;
    std::uint32_t endsBeforeMs;
};

// The box and the ESC are identified a few 300 ms cycles after the plug.
const SWaitCase WAITS[] = {
    {"BoxThereAtOnce", 0, 10000, FLASH_LOADED, 0, 1500},
    {"BoxPluggedWithinTheWait", 4000, 10000, FLASH_LOADED, 4000, 5800},
    {"NoBoxWithinTheWait", 12000, 10000, FLASH_NO_BOX, 10000, 10300 + MONITOR_CYCLE_MS},
    {"NoBoxEver", NEVER, 3000, FLASH_NO_BOX, 3000, 3000 + MONITOR_CYCLE_MS},
    {"NoWaitAtAll", NEVER, 0, FLASH_NO_BOX, 0, MONITOR_CYCLE_MS + 1},
};

void PrintTo(const SWaitCase& row, std::ostream* out) { *out << row.name; }

class FlashWaitTest : public ::testing::TestWithParam<SWaitCase> { };

} // namespace

TEST_P(FlashWaitTest, WaitsForTheBoxAsLongAsAsked)
{
    const SWaitCase& row = GetParam();
    CFlashRig rig;
    CLatePlug plug(rig.m_box, rig.m_clock, row.plugAtMs);
    // Info builds its run on whatever m_pUsb points to at the call, so the tap has to be put in
    // between first.
    rig.m_pUsb = &plug;

    EXPECT_EQ(rig.Info(row.waitMs), row.exit);

    // The bounds and plugAtMs are compared with the clock's own reading, not with the time since
    // the start, so nothing may advance the clock before the run.
    const std::uint32_t ended = rig.m_clock.GetTickCount();
    EXPECT_GE(ended, row.endsNotBeforeMs);
    EXPECT_LT(ended, row.endsBeforeMs);
    if (row.exit == FLASH_LOADED) {
        EXPECT_TRUE(rig.m_output.Has("version box EE460138"));
        EXPECT_TRUE(rig.m_output.Has("version esc 1020304"));
    } else {
        EXPECT_TRUE(rig.m_output.Has(std::string("message ") + TEXT_ERROR_HANDLE));
    }
}

INSTANTIATE_TEST_SUITE_P(Waits, FlashWaitTest, ::testing::ValuesIn(WAITS),
                         [](const auto& row) { return std::string(row.param.name); });

namespace {

struct SInfoCase {
    const char* name;
    SEmulatedBoxConfig box;
    int exit;
    std::vector<std::string> lines; // in this order, other lines between them
};

void PrintTo(const SInfoCase& row, std::ostream* out) { *out << row.name; }

// The old box is only warned about here and the run ends well, while an ESC update through the
// same box is refused. Without an ESC the box's version must still come out before the error.
const SInfoCase INFOS[] = {
    {"BothVersions", {}, FLASH_LOADED, {"version box EE460138", "version esc 1020304", "result 0 "}},
    {"OldBoxIsWarnedAbout",
     OldBox(),
     FLASH_LOADED,
     {"version box EE460137", "version esc 1020304", std::string("message ") + TEXT_BOX_TOO_OLD, "result 0 "}},
    {"BoxWithoutEsc",
     WithoutEsc(),
     FLASH_NOT_IDENTIFIED,
     {"version box EE460138", std::string("message ") + TEXT_DEVICE_CONNECTION_ERROR, "result 4 "}},
};

class FlashInfoTest : public ::testing::TestWithParam<SInfoCase> { };

} // namespace

TEST_P(FlashInfoTest, PrintsTheBoxsVersionThenTheEscs)
{
    const SInfoCase& row = GetParam();
    CFlashRig rig(row.box);

    EXPECT_EQ(rig.Info(3000), row.exit);

    auto at = rig.m_output.m_lines.begin();
    for (const std::string& line : row.lines) {
        // Each search starts where the last line was found, so a line recorded too early is
        // missed: had the ESC's version come before the box's, the search would run to the end.
        // The search does not step past a match, so a row must not list the same line twice in
        // succession.
        at = std::find(at, rig.m_output.m_lines.end(), line);
        ASSERT_NE(at, rig.m_output.m_lines.end()) << "missing or out of order: " << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Infos, FlashInfoTest, ::testing::ValuesIn(INFOS),
                         [](const auto& row) { return std::string(row.param.name); });

// Nobody watches lamps here: once the box is open, the identification's
// cycles follow one another without the window's 300 ms pauses.
TEST(FlashStartTest, IdentifiesWithoutTheWindowsPauses)
{
    CFlashRig rig;
    const std::uint32_t start = rig.m_clock.GetTickCount();
    std::uint32_t boxAt = 0;
    std::uint32_t escAt = 0;
    // The observer is called as the line is recorded, so the clock shows the moment of the event
    // and not the end of the run.
    rig.m_output.m_observer = [&](const std::string& line) {
        if (line.rfind("version box ", 0) == 0)
            boxAt = rig.m_clock.GetTickCount();
        else if (line.rfind("version esc ", 0) == 0)
            escAt = rig.m_clock.GetTickCount();
    };

    ASSERT_EQ(rig.Info(3000), FLASH_LOADED);

    // At the window's pace the box and the ESC behind it take 1.2 s.
    EXPECT_LT(boxAt - start, MONITOR_CYCLE_MS);
    // Measured from the same start as the box, not from the box's answer: both identifications
    // together must fit into less than one cycle.
    EXPECT_LT(escAt - start, MONITOR_CYCLE_MS);
}

TEST(FlashStopTest, StopBeforeTheRunSendsNothing)
{
    CFlashRig rig;
    // SIGTERM here and SIGINT in the next test show that the exit status carries the number of the
    // signal.
    rig.m_stop.Raise(SIGTERM);

    EXPECT_EQ(rig.Update(TARGET_ESC, rig.WriteVx("esc.vx", FRAMES)), FLASH_SIGNAL_BASE + SIGTERM);
    EXPECT_EQ(rig.m_box.WriteCount(), 0u);
    // No notice is expected, since no update is running that the user would have to wait for.
    EXPECT_EQ(rig.m_notices.Drain(), "");
}

TEST(FlashStopTest, StopWhileWaitingEndsBeforeTheNextCycle)
{
    CFlashRig rig;
    std::uint64_t writesAtStop = 0;
    rig.m_output.m_observer = [&](const std::string& line) {
        // The stop comes from inside the run, just as the link is reported up. The write count
        // taken here must still hold at the end, which proves that the identification did not go
        // on.
        if (line == "link 1") {
            rig.m_stop.Raise(SIGINT);
            writesAtStop = rig.m_box.WriteCount();
        }
    };

    EXPECT_EQ(rig.Update(TARGET_ESC, rig.WriteVx("esc.vx", FRAMES)), FLASH_SIGNAL_BASE + SIGINT);
    EXPECT_EQ(rig.m_box.WriteCount(), writesAtStop);
    EXPECT_FALSE(rig.m_output.HasStartingWith("update"));
    EXPECT_EQ(rig.m_notices.Drain(), "");
}

TEST(FlashStopTest, StopDuringTheUpdateIsToldEachTimeAndWaitsForItsEnd)
{
    CFlashRig rig;
    bool raised = false;
    rig.m_output.m_observer = [&](const std::string& line) {
        if (!raised && line.rfind("progress ", 0) == 0) {
            // Progress is reported repeatedly. Without this flag each report would raise the stop
            // again, and the number of notices would depend on the length of the file.
            raised = true;
            rig.m_stop.Raise(SIGINT);
            rig.m_stop.Raise(SIGINT);
        }
    };

    // The stop does not change the outcome: an update that completes ends with FLASH_LOADED and
    // not with the signal's status.
    EXPECT_EQ(rig.Update(TARGET_ESC, rig.WriteVx("esc.vx", FRAMES)), FLASH_LOADED);
    EXPECT_EQ(rig.m_box.EscFlash().size(), FRAMES);
    EXPECT_TRUE(rig.m_output.Has(Loaded()));
    // Two requests give the text twice, so a repeated Ctrl+C is answered too and does not break
    // off the update.
    EXPECT_EQ(rig.m_notices.Drain(), std::string(TEXT_WAIT_FOR_UPDATE) + TEXT_WAIT_FOR_UPDATE);
}

} // namespace quarn::test
