// The ESC update from a vx file against the emulated box and its ESC.

#include "RowName.h"
#include "SessionRig.h"
#include "UpdateChecks.h"

#include "emulator/TextFileForm.h"
#include "emulator/UpdateFileWriter.h"
#include "link/Protocol.h"
#include "update/VxFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace quarn::test {
namespace {

// Runs the ESC update from start to end against an emulated box and compares what the user sees
// with what went over the wire. Known frames are turned into vx text, saved in the rig's temporary
// folder and loaded through RunVx; the outcome, the progress events, the box's write log and the
// ESC's flash are then checked. Host writes are counted from 1: handshake, start and erase come
// first, and data begins at write 4 when the handshake succeeds at once. Faults and hooks are tied
// to those numbers and must be set before the run starts.
constexpr char FORMAT_ERROR[] = "Update Error: Update file format error!";
constexpr char READ_FILE_ERROR[] = "Read File Error!";
// The leading blank separates the text from the percentage put before it, as in "31% Update Error:
// Data transfer error!". When the first frame fails there is no percentage yet and the blank
// stays.
constexpr char TRANSFER_ERROR[] = " Update Error: Data transfer error!";
// Unlike the transfer error, this message carries no percentage, even when the bar already shows
// one.
constexpr char RECEIVE_ERROR[] = " Update Error: Data receive error!";

// Data frames for `payloads` at consecutive addresses, without the end frame.
std::vector<Bytes> DataFrames(const std::vector<Bytes>& payloads)
{
    // VxImage closes the image with an end frame, which is taken off again here.
    std::vector<Bytes> frames = VxImage(payloads);
    frames.pop_back();
    return frames;
}

// Ten data records of 14 bytes: with the record's count, address, type and
// checksum, frames of 20 bytes, 200 in all.
std::vector<Bytes> TenFramesOfTwenty()
{
    std::vector<Bytes> payloads;
    for (int line = 0; line < 10; ++line) {
        payloads.emplace_back();
        // The bytes count on from record to record, 0 to 139, so no value occurs twice and a
        // swapped or repeated record shows up in a comparison.
        for (int i = 0; i < 14; ++i)
            payloads.back().push_back(std::uint8_t(line * 14 + i));
    }
    return DataFrames(payloads);
}

// The three one-byte commands that come before the data in a run whose handshake succeeds at once.
// Tests compare the start of the box's transcript with this list.
const std::vector<Bytes> OPENING = {{CMD_BOOTLOADER}, {CMD_START_UPDATE}, {CMD_ERASE_FLASH}};

// An ESC update test: a rig with the box open, as SELECT finds it.
class CVxRigTest : public CSessionRigTest {
protected:
    void SetUp() override { m_rig.OpenBox(); }

    // Saves the content under a fixed name and runs the update on it. The content is written as it
    // stands, so tests can pass malformed text as well.
    SOutcome RunVxText(const std::string& content)
    {
        return m_rig.RunVx(m_rig.m_files.WriteFile("firmware.vx", content));
    }
};

// Payloads with line-end bytes and marks among them.
const std::vector<Bytes> LINE_END_FRAMES = VxImage(
    {{0x00, 0xFF, 0x0D, 0x0A}, {}, {0x3A, 0x3A, 0x0D}, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, {0x0A}});
// In the text, payload bytes such as 0x0D and 0x0A are digit pairs, so only the chosen terminator
// separates lines.
const std::string CRLF_TEXT = VxText(LINE_END_FRAMES, "\r\n");
const std::string LF_TEXT = VxText(LINE_END_FRAMES, "\n");

struct SLineEndVariant {
    const char* name;
    std::string text;
};

// The unterminated rows cut exactly the last terminator, two characters for CR LF and one for LF.
// The rows copy the two texts while globals are being initialised, so those must stay defined
// above this table.
const SLineEndVariant LINE_END_VARIANTS[] = {
    {.name = "CR LF", .text = CRLF_TEXT},
    {.name = "LF", .text = LF_TEXT},
    {.name = "CR LF, last line unterminated", .text = CRLF_TEXT.substr(0, CRLF_TEXT.size() - 2)},
    {.name = "LF, last line unterminated", .text = LF_TEXT.substr(0, LF_TEXT.size() - 1)},
};

class VxLineEndTest : public CVxRigTest, public ::testing::WithParamInterface<SLineEndVariant> { };

TEST_P(VxLineEndTest, PutsTheSameFramesOnTheWireAndIntoTheEsc)
{
    const SOutcome outcome = RunVxText(GetParam().text);
    ExpectLoaded(m_rig, outcome);
    // The transcript is compared as a whole, so an extra, missing or repeated write fails the test
    // just as a wrong byte does.
    std::vector<Bytes> wire = OPENING;
    wire.insert(wire.end(), LINE_END_FRAMES.begin(), LINE_END_FRAMES.end());
    EXPECT_EQ(m_rig.m_box.Transcript(), wire);
    EXPECT_EQ(m_rig.m_box.EscFlash(), LINE_END_FRAMES);
    EXPECT_TRUE(m_rig.m_box.EscImageComplete());
}

INSTANTIATE_TEST_SUITE_P(LineEnds, VxLineEndTest, ::testing::ValuesIn(LINE_END_VARIANTS), SRowName());

TEST(VxUpdateTest, TwoHundredBytesInTwentyByteFramesCountFrom11To101)
{
    CSessionRig rig;
    rig.OpenBox();
    const std::vector<Bytes> frames = TenFramesOfTwenty();
    const SOutcome outcome = rig.RunVx(rig.m_files.WriteFile("firmware.vx", VxText(frames, "\r\n")));

    ExpectLoaded(rig, outcome);
    const std::vector<SPortEvent> dialogs = rig.m_port.EventsOf(EPortEvent::ChooseFile);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, "Update Files (*.vx)|*.vx|All Files (*.*)|*.*|");
    EXPECT_EQ(dialogs[0].extra, "vx");
    // Each frame adds 20 of 200 bytes, which is 10 points, and the figure shown is one higher: 20
    // * 100 / 200 + 1 = 11 after the first frame and 101 after the last.
    EXPECT_EQ(
        rig.ProgressTexts(),
        (std::vector<std::string>{"11%", "21%", "31%", "41%", "51%", "61%", "71%", "81%", "91%", "101%", LOADED}));
    // 101 lies outside the bar's range: the bar stays at 91.
    EXPECT_EQ(rig.ProgressPositions(), (std::vector<int>{11, 21, 31, 41, 51, 61, 71, 81, 91}));
    EXPECT_EQ(rig.m_port.ProgressPos(), 91);
    EXPECT_EQ(rig.m_box.EscFlash(), frames);
}

// An empty file has nothing to load: erasing the ESC for it would leave an
// ESC without firmware behind a "success".
TEST(VxUpdateTest, EmptyFileIsRefusedAndTheEscKeepsItsFirmware)
{
    CSessionRig rig;
    rig.OpenBox();
    const SOutcome outcome = rig.RunVx(rig.m_files.WriteFile("empty.vx", ""));
    ExpectOneMessage(outcome, FORMAT_ERROR, EMessageIcon::None);
    // The refusal comes before the run clears the version text, so the user still sees the version
    // that is in the ESC.
    EXPECT_FALSE(outcome.versionEmptied);
    EXPECT_EQ(rig.m_box.WriteCount(), 0u);
    EXPECT_FALSE(rig.m_box.EscErased());
    EXPECT_TRUE(rig.m_box.EscImageComplete());
}

// An ESC whose load broke off holds no complete image: its application does
// not start, so the monitor no longer shows it as running, and only REPAIR
// MODE reaches it. Loading the whole file there brings it back.
TEST(VxUpdateTest, EscLeftHalfWrittenIsShownOnlyInRepairModeUntilLoadedWhole)
{
    CSessionRig rig;
    rig.m_session.SelectTarget(TARGET_ESC);
    ASSERT_TRUE(rig.StepUntilState(LINK_IDENTIFIED));
    std::vector<Bytes> frames = TenFramesOfTwenty();
    frames.push_back(VxEndFrame());
    const std::string path = rig.m_files.WriteFile("firmware.vx", VxText(frames, "\n"));

    // Identifying the ESC has already written to the box, so the run's own write numbers are added
    // to the count so far. The fault hits the fifth data frame: four are in the flash and the rest
    // never follow.
    rig.m_box.InjectFault({.kind = EFault::NoReply, .atWrite = rig.m_box.WriteCount() + WRITE_FIRST_DATA + 4});
    ExpectOneMessage(rig.RunVx(path), RECEIVE_ERROR, EMessageIcon::None);
    EXPECT_FALSE(rig.CycleUntilState(LINK_IDENTIFIED, 5));
    EXPECT_EQ(rig.m_session.LinkState(), LINK_BOX_OPEN);

    // RepairToggled() is given no value, so the port's flag has to be set before the call.
    rig.m_port.m_bRepair = true;
    rig.m_session.RepairToggled();
    ASSERT_TRUE(rig.CycleUntilState(LINK_IDENTIFIED, 5));
    EXPECT_EQ(rig.m_session.VersionText(), "1020304");
    // Drops the events of the failed run, so that what is read from the port afterwards belongs to
    // the second load only.
    rig.m_port.ClearEvents();
    ExpectLoaded(rig, rig.RunVx(path));
    EXPECT_TRUE(rig.m_box.EscImageComplete());

    // Leaving repair mode is the real proof of recovery: the ESC is identified here only if its
    // application starts again.
    rig.m_port.m_bRepair = false;
    rig.m_session.RepairToggled();
    ASSERT_TRUE(rig.CycleUntilState(LINK_IDENTIFIED, 5));
    EXPECT_EQ(rig.m_session.VersionText(), "1020304");
}

struct SLineSize {
    const char* name;
    std::string content;
    // Progress texts expected in order. A percentage appears only once a frame is acknowledged, so
    // rows the loader refuses expect none.
    std::vector<std::string> texts;
    std::size_t frameSize;
    // Whether the ESC's loader takes the frame: only one whole record.
    bool taken = true;
};

// A data record of 145 bytes: a line of 301 characters.
const std::string RECORD_OF_301 = VxLine(VxDataFrame(0x1234, Bytes(145, 0x77)));

// The record of 145 data bytes is a frame of 145 + 6 = 151 bytes, and so a line of 1 + 2 * 150 =
// 301 characters. The row of sevens has the same size but is no record: the host sends it all the
// same, and the missing acknowledgement ends the run.
const SLineSize LINE_SIZES[] = {
    {.name = "':' alone is one byte", .content = ":\n", .texts = {}, .frameSize = 1, .taken = false},
    {.name = "301 characters make 151 bytes",
     .content = RECORD_OF_301 + "\r\n",
     .texts = {"101%", LOADED},
     .frameSize = 151},
    {.name = "301 characters that are no record make 151 bytes",
     .content = ":" + std::string(300, '7') + "\r\n",
     .texts = {},
     .frameSize = 151,
     .taken = false},
    {.name = "the longest line fills the frame buffer",
     .content = ":" + std::string(VX_MAX_LINE_LENGTH - 1, 'C'),
     .texts = {},
     .frameSize = VX_FRAME_BUFFER_SIZE,
     .taken = false},
};

class VxLineSizeTest : public CVxRigTest, public ::testing::WithParamInterface<SLineSize> { };

TEST_P(VxLineSizeTest, OneLineMakesOneFrameOfItsSize)
{
    const SLineSize& c = GetParam();
    const SOutcome outcome = RunVxText(c.content);
    if (c.taken)
        ExpectLoaded(m_rig, outcome);
    else
        ExpectOneMessage(outcome, RECEIVE_ERROR, EMessageIcon::None);
    EXPECT_EQ(m_rig.ProgressTexts(), c.texts);
    const std::vector<Bytes> frames = m_rig.WritesFrom(WRITE_FIRST_DATA);
    // Holds for refused frames too: the host sends such a frame once and does not repeat it. The
    // assertion also guards the indexing below.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].size(), c.frameSize);
    EXPECT_EQ(frames[0][0], FRAME_MARK);
}

INSTANTIATE_TEST_SUITE_P(FromTheMarkAloneToLongLines, VxLineSizeTest, ::testing::ValuesIn(LINE_SIZES), SRowName());

// `polls` is the whole budget for one reply. Start and erase are written once and then awaited ten
// times over, which gives 1000 and 30000 polls; a data frame has a single wait of 500.
const SBudget BUDGETS[] = {
    {.name = "start: 10 waits of 100",
     .write = WRITE_START,
     .reply = REPLY_READY,
     .polls = 10 * 100,
     .failure = "Update Error: TX=0x39, RX Error!"},
    {.name = "erase: 10 waits of 3000",
     .write = WRITE_ERASE,
     .reply = REPLY_ACK,
     .polls = 10 * 3000,
     .failure = "Update Error: TX=0x31, TX Timeover!"},
    {.name = "frame: 500", .write = WRITE_FIRST_DATA, .reply = REPLY_ACK, .polls = 500, .failure = RECEIVE_ERROR},
};

// Each budget runs twice, once with a reply at the last allowed poll and once with none, so a
// budget that is too short and one that is too long both fail.
class VxReplyBudgetTest : public CVxRigTest, public ::testing::WithParamInterface<BudgetRow> { };

// A reply that comes at the last poll a budget allows is still taken; one
// that never comes ends the run after exactly that many polls.
TEST_P(VxReplyBudgetTest, ReplyIsAwaitedForExactlyItsBudgetOfPolls)
{
    const SBudget& budget = std::get<0>(GetParam());
    const bool replies = std::get<1>(GetParam());
    ArmBudget(m_rig, budget, replies);
    const SOutcome outcome = RunVxText(VxText(TenFramesOfTwenty(), "\n"));
    ExpectBudgetOutcome(m_rig, outcome, budget, replies);
}

INSTANTIATE_TEST_SUITE_P(Budgets, VxReplyBudgetTest,
                         ::testing::Combine(::testing::ValuesIn(BUDGETS), ::testing::Bool()), BudgetRowName);

TEST(VxUpdateTest, StartIsAwaitedAgainWithoutRewritingWhenTheFirstReplyIsWrong)
{
    CSessionRig rig;
    rig.OpenBox();
    // The start command is answered with a wrong byte, so the first wait fails and the host has to
    // wait again.
    rig.m_box.InjectFault({EFault::ReplyByte, WRITE_START, 0x00});
    bool injected = false;
    rig.m_tap.m_afterRead = [&] {
        // Delivers the right reply after the first read that follows the start command. The write
        // count keeps it out of the handshake before, and the flag keeps it to one byte: further
        // ones would lie in the receive queue when the erase reply is due.
        if (!injected && rig.m_box.WriteCount() == WRITE_START) {
            injected = true;
            rig.m_box.InjectRxBytes({REPLY_READY});
        }
    };
    const SOutcome outcome = rig.RunVx(rig.m_files.WriteFile("firmware.vx", VxText({VxEndFrame()}, "\n")));
    ExpectLoaded(rig, outcome);
    EXPECT_TRUE(injected);
    const std::vector<Bytes> wire = rig.m_box.Transcript();
    // Had the start command been written a second time, it would stand in third place instead of
    // the erase command.
    EXPECT_EQ(std::vector<Bytes>(wire.begin(), wire.begin() + 3), OPENING);
}

// One way for a run to fail and what must be seen afterwards. The defaults describe the usual row:
// ESC attached, box open, no icon, version text emptied. A row names only what differs.
struct SVxFailure {
    const char* name;
    std::vector<SFault> faults = {};
    std::string text;
    std::uint64_t writes;     // host writes, the failing one included
    std::string barText = {}; // what the bar shows after the failure
    bool escAttached = true;
    bool boxOpen = true;
    EMessageIcon icon = EMessageIcon::None;
    bool emptied = true;
};

// Names the row in failure reports.
void PrintTo(const SVxFailure& c, std::ostream* os) { *os << c.name; }

class VxFailureTest : public ::testing::TestWithParam<SVxFailure> { };

TEST_P(VxFailureTest, ShowsItsTextAndSendsNothingMore)
{
    const SVxFailure& c = GetParam();
    SEmulatedBoxConfig config;
    // The rig takes the configuration when it is constructed, so this must be set first.
    config.escAttached = c.escAttached;
    CSessionRig rig(config);
    if (c.boxOpen)
        rig.OpenBox();
    for (const SFault& fault : c.faults)
        rig.m_box.InjectFault(fault);
    const SOutcome outcome = rig.RunVx(rig.m_files.WriteFile("firmware.vx", VxText(TenFramesOfTwenty(), "\r\n")));

    ExpectOneMessage(outcome, c.text, c.icon);
    EXPECT_EQ(outcome.versionEmptied, c.emptied);
    // The count is exact, so a run that went on sending after its failure would be caught here.
    EXPECT_EQ(rig.m_box.WriteCount(), c.writes);
    EXPECT_EQ(rig.m_port.ProgressText(), c.barText);
    EXPECT_EQ(rig.m_state.RefreshVersion(), 0u);
}

// The same texts stand as literals in BUDGETS, so a change of wording has to be made in both
// places.
constexpr char START_ERROR[] = "Update Error: TX=0x39, RX Error!";
constexpr char ERASE_ERROR[] = "Update Error: TX=0x31, TX Timeover!";

// In the data rows the offset from WRITE_FIRST_DATA is the number of frames already acknowledged.
// A fault at WRITE_FIRST_DATA + 3 hits write 7 after three good frames, so the bar reads 3 * 10 +
// 1 = 31%. The wrong-reply rows use a byte that is right for the other command, which shows that
// each step accepts only its own reply. Without an ESC the run gives up after six writes.
const SVxFailure VX_FAILURES[] = {
    {.name = "BoxNotOpen", .text = "error handle", .writes = 0, .boxOpen = false, .emptied = false},
    {.name = "NoHandshake", .text = "Update Error: TX=CMD_BOOTLOADER, TX Timeover!", .writes = 6, .escAttached = false},
    {.name = "StartWriteError", .faults = {{EFault::WriteError, WRITE_START}}, .text = START_ERROR, .writes = 2},
    {.name = "StartShortWrite", .faults = {{EFault::ShortWrite, WRITE_START}}, .text = START_ERROR, .writes = 2},
    {.name = "StartNoReply", .faults = {{EFault::NoReply, WRITE_START}}, .text = START_ERROR, .writes = 2},
    {.name = "StartWrongReply",
     .faults = {{EFault::ReplyByte, WRITE_START, REPLY_ACK}},
     .text = START_ERROR,
     .writes = 2},
    {.name = "EraseWriteError", .faults = {{EFault::WriteError, WRITE_ERASE}}, .text = ERASE_ERROR, .writes = 3},
    {.name = "EraseNoReply", .faults = {{EFault::NoReply, WRITE_ERASE}}, .text = ERASE_ERROR, .writes = 3},
    {.name = "EraseWrongReply",
     .faults = {{EFault::ReplyByte, WRITE_ERASE, REPLY_READY}},
     .text = ERASE_ERROR,
     .writes = 3},
    {.name = "FirstFrameWriteError",
     .faults = {{EFault::WriteError, WRITE_FIRST_DATA}},
     .text = TRANSFER_ERROR,
     .writes = 4},
    {.name = "FirstFrameShortWrite",
     .faults = {{EFault::ShortWrite, WRITE_FIRST_DATA}},
     .text = TRANSFER_ERROR,
     .writes = 4},
    {.name = "FourthFrameShortWrite",
     .faults = {{EFault::ShortWrite, WRITE_FIRST_DATA + 3}},
     .text = std::string("31%") + TRANSFER_ERROR,
     .writes = 7,
     .barText = "31%"},
    {.name = "LastFrameWriteError",
     .faults = {{EFault::WriteError, WRITE_FIRST_DATA + 9}},
     .text = std::string("91%") + TRANSFER_ERROR,
     .writes = 13,
     .barText = "91%"},
    {.name = "FirstFrameNoReply", .faults = {{EFault::NoReply, WRITE_FIRST_DATA}}, .text = RECEIVE_ERROR, .writes = 4},
    {.name = "FifthFrameNak",
     .faults = {{EFault::ReplyByte, WRITE_FIRST_DATA + 4, 0x00}},
     .text = RECEIVE_ERROR,
     .writes = 8,
     .barText = "41%"},
    {.name = "FrameReplyShortRead",
     .faults = {{EFault::ShortRead, WRITE_FIRST_DATA + 1}},
     .text = RECEIVE_ERROR,
     .writes = 5,
     .barText = "11%"},
};

INSTANTIATE_TEST_SUITE_P(EveryRow, VxFailureTest, ::testing::ValuesIn(VX_FAILURES), SRowName());

// Ends in CR LF, so text appended to it starts a new line, and a further CR LF forms an empty one.
// It must stay above BAD_FILES, whose rows copy it during initialisation.
const std::string GOOD_FILE = VxText(TenFramesOfTwenty(), "\r\n");

struct SBadFile {
    const char* name;
    std::string content;
};

// The bad line stands before the good lines in some rows and after them in others, so checking
// only the start of a file would not be enough. The overlong row has an even number of digits,
// VX_MAX_LINE_LENGTH + 1, and fails for its length alone; ":001" and the 300-character line fail
// for an odd count.
const SBadFile BAD_FILES[] = {
    {.name = "lower-case digits", .content = GOOD_FILE + ":00ff\r\n"},
    {.name = "a blank", .content = ":00 11\r\n" + GOOD_FILE},
    {.name = "a tab at the end", .content = GOOD_FILE + ":0011\t"},
    {.name = "a CR not followed by LF", .content = ":00\r11\r\n" + GOOD_FILE},
    {.name = "CR at the end of the file", .content = GOOD_FILE + ":00\r"},
    {.name = "odd digit count", .content = GOOD_FILE + ":001"},
    {.name = "no mark", .content = GOOD_FILE + "0011\r\n"},
    {.name = "empty line in the middle", .content = ":00\r\n\r\n" + GOOD_FILE},
    {.name = "file ends with an empty line", .content = GOOD_FILE + "\r\n"},
    {.name = "a NUL byte",
     .content = GOOD_FILE
         + std::string(":0\0"
                       "0\r\n",
                       6)},
    {.name = "300 characters", .content = GOOD_FILE + ":" + std::string(299, '1') + "\n"},
    {.name = "too long for the frame buffer",
     .content = ":" + std::string(VX_MAX_LINE_LENGTH + 1, '1') + "\n" + GOOD_FILE},
};

class VxBadFileTest : public CVxRigTest, public ::testing::WithParamInterface<SBadFile> { };

// The whole file is checked first: a file with a bad line anywhere is refused
// before the box is asked for anything, and the version text stays.
TEST_P(VxBadFileTest, FileWithABadLineAnywhereIsRefusedBeforeAnythingIsSent)
{
    const SOutcome outcome = m_rig.RunVx(m_rig.m_files.WriteFile("bad.vx", GetParam().content));
    ExpectOneMessage(outcome, FORMAT_ERROR, EMessageIcon::None);
    EXPECT_FALSE(outcome.versionEmptied);
    EXPECT_EQ(m_rig.m_box.WriteCount(), 0u);
    EXPECT_FALSE(m_rig.m_box.EscErased());
    // Even a progress figure would mean that the run had gone past the check.
    EXPECT_TRUE(m_rig.m_port.EventsOf(EPortEvent::Progress).empty());
}

INSTANTIATE_TEST_SUITE_P(BadLines, VxBadFileTest, ::testing::ValuesIn(BAD_FILES), SRowName());

// The box's own firmware is never loaded into the ESC, in whatever form the
// user has it and whatever its name: the ESC's loader would be erased and
// take the box's records.
struct SBoxImageForm {
    std::string name;
    const char* file;
    std::string content;
};

std::vector<SBoxImageForm> BoxImageForms()
{
    // Covers each known text form with the image ending on the signature page, then a different
    // file name, then images ending on other pages. Neither the name nor one fixed page may decide
    // the refusal.
    std::vector<SBoxImageForm> forms;
    for (const STextFileForm& form : TEXT_FILE_FORMS)
        forms.push_back({form.name, "box.vx", InForm(SmallBoxImageHex(BOOTLOADER_SIGNATURE_PAGE), form)});
    forms.push_back({"LF under a hex name", "box.hex", SmallBoxImageHex(BOOTLOADER_SIGNATURE_PAGE, "\n")});
    forms.push_back({"ending on page 29, LF", "box.vx", SmallBoxImageHex(29, "\n")});
    forms.push_back({"ending on page 124, LF", "box.vx", SmallBoxImageHex(124, "\n")});
    return forms;
}

// gtest finds this overload through the namespace of its argument, so it has to stay in the same
// namespace as the struct.
void PrintTo(const SBoxImageForm& row, std::ostream* out) { *out << row.name; }

class VxBoxImageTest : public CVxRigTest, public ::testing::WithParamInterface<SBoxImageForm> { };

TEST_P(VxBoxImageTest, BoxImageInAnyFormIsRefusedBeforeAnythingIsSent)
{
    // The ESC's files consist of records of the same kind, so well-formed lines are not enough to
    // accept a file: the refusal has to come from what the records hold.
    const SBoxImageForm& form = GetParam();
    const SOutcome outcome = m_rig.RunVx(m_rig.m_files.WriteFile(form.file, form.content));
    ExpectOneMessage(outcome, FORMAT_ERROR, EMessageIcon::None);
    EXPECT_EQ(m_rig.m_box.WriteCount(), 0u);
    EXPECT_FALSE(m_rig.m_box.EscErased());
}

INSTANTIATE_TEST_SUITE_P(Forms, VxBoxImageTest, ::testing::ValuesIn(BoxImageForms()), SRowName());

// The ESC's own files are Intel HEX records as well: one that ends in the
// box's device code, but whose data lies below the box's application area,
// is the ESC's, and loads.
using VxEscHexRecordsTest = CVxRigTest;

TEST_F(VxEscHexRecordsTest, EscFileOfIntelHexRecordsBelowTheBoxsAreaLoads)
{
    const Bytes code(DEVICE_CODE.begin(), DEVICE_CODE.end());
    // The device code starts 5 bytes below FIRST_APP_ADDRESS, so all data stays under the box's
    // area as long as the code is no longer than 5 bytes. Together with the box image rows this
    // marks both sides of the rule: the code alone does not condemn a file.
    const std::vector<Bytes> frames = {VxDataFrame(0x0000, Bytes{0x02, 0x00}),
                                       VxDataFrame(std::uint16_t(FIRST_APP_ADDRESS - 5), code), VxEndFrame()};
    const SOutcome outcome = RunVxText(VxText(frames, "\n"));
    EXPECT_EQ(outcome.update.result, EUpdateResult::Loaded);
    EXPECT_EQ(m_rig.m_box.EscFlash(), frames);
}

struct SUnreadable {
    const char* name;
    // What the file dialog returns, with nullopt for a cancelled one. It is a function because the
    // paths depend on the temporary folder, which exists only once the test has its rig.
    std::optional<std::string> (*answer)(const CTempFolder& files);
    std::size_t messages;
};

const SUnreadable UNREADABLE[] = {
    {.name = "cancelled",
     .answer = [](const CTempFolder&) -> std::optional<std::string> { return std::nullopt; },
     .messages = 0},
    {.name = "missing",
     .answer = [](const CTempFolder& files) -> std::optional<std::string> { return files.PathOf("missing.vx"); },
     .messages = 1},
    {.name = "a folder",
     .answer = [](const CTempFolder& files) -> std::optional<std::string> {
         std::filesystem::create_directory(files.PathOf("folder.vx"));
         return files.PathOf("folder.vx");
     },
     .messages = 1},
};

class VxUnreadableTest : public CVxRigTest, public ::testing::WithParamInterface<SUnreadable> { };

TEST_P(VxUnreadableTest, UnreadableOrCancelledFileSendsNothing)
{
    const SUnreadable& c = GetParam();
    const SOutcome outcome = m_rig.RunVx(c.answer(m_rig.m_files));
    // Cancelling is the user's choice and shows no message. The assertion also keeps the index
    // below within bounds.
    ASSERT_EQ(outcome.messages.size(), c.messages);
    if (c.messages == 1) {
        EXPECT_EQ(outcome.messages[0].text, READ_FILE_ERROR);
        EXPECT_EQ(outcome.messages[0].icon, EMessageIcon::Error);
    }
    EXPECT_TRUE(m_rig.m_port.EventsOf(EPortEvent::Version).empty());
    EXPECT_EQ(m_rig.m_box.WriteCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, VxUnreadableTest, ::testing::ValuesIn(UNREADABLE), SRowName());

// The file is read once, before the first command: whatever happens to it on
// disk while the ESC is being written, the ESC gets the lines that were
// checked, and the run ends as they do.
struct SChangedFile {
    const char* name;
    // A std::function and not a plain pointer, because the result of Rewrite carries its content
    // along.
    std::function<void(const CTempFolder&, const std::string&)> change; // made as the erase is written
};

std::function<void(const CTempFolder&, const std::string&)> Rewrite(std::string content)
{
    // The content is captured by value, since the parameter is gone by the time the hook runs. The
    // name must match the one the test loads from; otherwise a second file would appear and the
    // loaded one would stay unchanged.
    return [content](const CTempFolder& files, const std::string&) { files.WriteFile("firmware.vx", content); };
}

const std::vector<Bytes> TEN_FRAMES = TenFramesOfTwenty();
const std::vector<Bytes> THREE_FRAMES(TEN_FRAMES.begin(), TEN_FRAMES.begin() + 3);
const std::vector<Bytes> ELEVEN_FRAMES = [] {
    std::vector<Bytes> all = TEN_FRAMES;
    all.push_back(VxEndFrame());
    return all;
}();
// Another image of the same size: saved over the file in place.
const std::vector<Bytes> OTHER_TEN_FRAMES = [] {
    std::vector<Bytes> other;
    for (std::uint16_t line = 0; line < 10; ++line)
        other.push_back(VxDataFrame(std::uint16_t(0x4000 + line * 14), Bytes(14, std::uint8_t(0x5A + line))));
    return other;
}();

const SChangedFile CHANGED_FILES[] = {
    {.name = "saved over with another image of the same size", .change = Rewrite(VxText(OTHER_TEN_FRAMES, "\n"))},
    {.name = "lines lost", .change = Rewrite(VxText(THREE_FRAMES, "\n"))},
    {.name = "file emptied", .change = Rewrite("")},
    {.name = "a line gained", .change = Rewrite(VxText(ELEVEN_FRAMES, "\n"))},
    {.name = "a bad line appeared", .change = Rewrite(VxText(THREE_FRAMES, "\n") + ":0x\n")},
    {.name = "file removed",
     .change = [](const CTempFolder&, const std::string& path) { std::filesystem::remove(path); }},
    {.name = "file turned into a folder",
     .change =
         [](const CTempFolder&, const std::string& path) {
             // The file must go first, because a directory cannot be created where a file of that
             // name exists.
             std::filesystem::remove(path);
             std::filesystem::create_directory(path);
         }},
};

class VxChangedFileTest : public CVxRigTest, public ::testing::WithParamInterface<SChangedFile> { };

TEST_P(VxChangedFileTest, TheEscGetsTheFileAsItWasChecked)
{
    const std::string path = m_rig.m_files.WriteFile("firmware.vx", VxText(TEN_FRAMES, "\n"));
    // Makes the change after the erase command is written and before the first data frame, the
    // point at which a run that read its lines from disk as it went would pick up the new content.
    m_rig.m_tap.m_afterWrite = [&](std::uint64_t write) {
        if (write == WRITE_ERASE)
            GetParam().change(m_rig.m_files, path);
    };
    const SOutcome outcome = m_rig.RunVx(path);
    EXPECT_EQ(outcome.update.result, EUpdateResult::Loaded);
    EXPECT_TRUE(outcome.messages.empty());
    // Exactly the ten checked frames: lines lost, gained or replaced on disk would each show up in
    // this comparison.
    EXPECT_EQ(m_rig.WritesFrom(WRITE_FIRST_DATA), TEN_FRAMES);
    EXPECT_EQ(m_rig.m_port.ProgressText(), TEXT_LOADED);
}

INSTANTIATE_TEST_SUITE_P(Changes, VxChangedFileTest, ::testing::ValuesIn(CHANGED_FILES), SRowName());

std::string RandomVxLineEnd(std::mt19937& random) { return random() % 2 ? "\r\n" : "\n"; }

// Files built from known frames, some with one character spoiled: a good
// file loads exactly its frames, a spoiled or empty one is refused with
// nothing sent.
TEST(VxUpdateTest, GeneratedFilesLoadWholeOrNotAtAll)
{
    // The generator's sequence is laid down by the C++ standard and is used here without library
    // distributions, so the seed yields the same files on every platform.
    std::mt19937 random(20240611);
    int loaded = 0;
    int refused = 0;
    const std::string spoilers = "abcdefgG:; \t\r/@`\x7F\x80\xFF";
    for (int round = 0; round < 150; ++round) {
        // Gives 0 to 11 records of 0 to 39 bytes, so files without lines and records without data
        // occur as well.
        std::vector<Bytes> payloads(random() % 12);
        for (Bytes& payload : payloads) {
            payload.resize(random() % 40);
            for (std::uint8_t& byte : payload)
                byte = std::uint8_t(random());
        }
        const std::vector<Bytes> frames = DataFrames(payloads);
        std::string text;
        for (const Bytes& frame : frames)
            text += VxLine(frame) + RandomVxLineEnd(random);
        if (!text.empty() && random() % 2)
            text.pop_back(); // last line without LF, or with a CR left dangling
        // Taken after the cut above: a CR with no LF behind it belongs to the last line, and the
        // decoder refuses it.
        const bool danglingCr = !text.empty() && text.back() == '\r';
        const bool spoil = !text.empty() && random() % 3 == 0;
        if (spoil) {
            std::size_t at = random() % text.size();
            // Picks again until the place is not part of a terminator. This ends, because text
            // that is not empty contains at least one mark.
            while (text[at] == '\n' || text[at] == '\r')
                at = random() % text.size();
            text[at] = spoilers[random() % spoilers.size()];
        }

        // A new rig for each round, so the write count and the flash hold nothing from the round
        // before.
        CSessionRig rig;
        rig.OpenBox();
        const SOutcome outcome = rig.RunVx(rig.m_files.WriteFile("generated.vx", text));
        if (spoil || danglingCr || text.empty()) {
            ++refused;
            ExpectOneMessage(outcome, FORMAT_ERROR, EMessageIcon::None);
            EXPECT_EQ(rig.m_box.WriteCount(), 0u) << "round " << round;
        } else {
            ++loaded;
            ExpectLoaded(rig, outcome);
            EXPECT_EQ(rig.m_box.EscFlash(), frames) << "round " << round;
        }
    }
    // Make sure both branches were really taken: a change to the generator that spoiled every
    // file, or none, would otherwise pass unnoticed.
    EXPECT_GT(loaded, 20);
    EXPECT_GT(refused, 20);
}

// Arbitrary bytes never crash the reader and never reach the ESC.
TEST(VxUpdateTest, RandomBytesAreRefusedWithoutSendingAnything)
{
    // The fixed seed repeats the same bytes on each run. This matters for the smallest sizes,
    // where chance alone could produce a well-formed file such as a mark followed by LF.
    std::mt19937 random(77);
    // Ranges from a couple of bytes to more than the longest line can hold.
    const std::size_t sizes[] = {2, 3, 17, 255, 4096, 70000, VX_MAX_LINE_LENGTH + 5};
    for (std::size_t size : sizes) {
        for (int round = 0; round < 4; ++round) {
            std::string content(size, '\0');
            for (char& c : content)
                c = char(random());
            // Half of them look like a vx file at first sight.
            if (round % 2)
                content[0] = ':';
            CSessionRig rig;
            rig.OpenBox();
            const SOutcome outcome = rig.RunVx(rig.m_files.WriteFile("random.vx", content));
            ExpectOneMessage(outcome, FORMAT_ERROR, EMessageIcon::None);
            EXPECT_EQ(rig.m_box.WriteCount(), 0u) << size;
        }
    }
}

} // namespace
} // namespace quarn::test
