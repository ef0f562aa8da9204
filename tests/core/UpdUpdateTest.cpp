// The ESC update from an upd file against the emulated box and its ESC, and
// the choice between the two ESC procedures.

#include "RowName.h"
#include "SessionRig.h"
#include "UpdateChecks.h"

#include "link/Protocol.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace quarn::test {
namespace {

constexpr char TRANSFER_ERROR[] = "Update Error: Data transfer error!";
constexpr char NO_REPLY[] = "No return message received!";
// The three escaped bytes are the UTF-8 form of the full-width exclamation mark U+FF01, so this
// text does not match one with a plain "!".
constexpr char FRAME_ERROR[] = "Data frame error\xEF\xBC\x81~";

// Byte i is first + i modulo 256, so neighbouring records differ and a swapped, repeated or lost
// record shows in a comparison. With 24-byte records the first three begin with 0, 24 and 48.
Bytes Counting(std::size_t size, std::uint8_t first = 0)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = std::uint8_t(first + i);
    return bytes;
}

std::vector<Bytes> RecordsOf(const Bytes& file)
{
    std::vector<Bytes> records;
    // Adding the record size to the position, rather than subtracting it from the file size, keeps
    // the unsigned arithmetic from wrapping on a file shorter than a record. A partial record at
    // the end is dropped.
    for (std::size_t at = 0; at + UPD_RECORD_SIZE <= file.size(); at += UPD_RECORD_SIZE)
        records.emplace_back(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + UPD_RECORD_SIZE));
    return records;
}

// An upd update test: a rig whose ESC takes records, with the box open as
// SELECT finds it.
class CUpdRigTest : public ::testing::Test {
protected:
    void SetUp() override { m_rig.OpenBox(); }

    // Writes the bytes into the rig's own folder and answers the file dialog with that path, so
    // the procedure reads a real file from disk.
    SOutcome RunUpdBytes(const Bytes& content) { return m_rig.RunUpd(m_rig.m_files.WriteFile("esc.upd", content)); }

    CSessionRig m_rig{RecordEscConfig()};
};

// Follows one complete load from dialog to wire. 72 bytes are three records, and the percentage is
// cut to a whole number: 100 / 3 gives 33, 200 / 3 gives 66, 300 / 3 gives 100.
TEST(UpdUpdateTest, SeventyTwoBytesShow33And66And100)
{
    CSessionRig rig(RecordEscConfig());
    rig.OpenBox();
    const Bytes file = Counting(72);
    const SOutcome outcome = rig.RunUpd(rig.m_files.WriteFile("esc.upd", file));

    ExpectLoaded(rig, outcome);
    const std::vector<SPortEvent> dialogs = rig.m_port.EventsOf(EPortEvent::ChooseFile);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, "Hex Files (*.upd)|*.upd|All Files (*.*)|*.*|");
    EXPECT_EQ(dialogs[0].extra, "hex");
    EXPECT_EQ(rig.ProgressTexts(), (std::vector<std::string>{"33%", "66%", "100%", LOADED}));
    // The closing text adds no position, because the bar already stands at 100 when it appears.
    EXPECT_EQ(rig.ProgressPositions(), (std::vector<int>{33, 66, 100}));
    // The whole conversation is compared, not just the records: three commands of one byte each,
    // then one host write per record. That makes the first record write 4, the numbering the fault
    // tables below rely on.
    std::vector<Bytes> wire = {{CMD_BOOTLOADER}, {CMD_START_UPDATE}, {CMD_ERASE_FLASH}};
    for (const Bytes& record : RecordsOf(file))
        wire.push_back(record);
    EXPECT_EQ(rig.m_box.Transcript(), wire);
}

TEST(UpdUpdateTest, PercentageAfterRecordKOfAHundredIsK)
{
    // One record must jump straight to 100%, while a hundred records must show every whole
    // percentage once. These are the coarsest and the finest steps in which the text still changes
    // with each record.
    for (std::size_t records : {std::size_t(1), std::size_t(100)}) {
        CSessionRig rig(RecordEscConfig());
        rig.OpenBox();
        const SOutcome outcome = rig.RunUpd(rig.m_files.WriteFile("esc.upd", Counting(records * UPD_RECORD_SIZE)));
        ExpectLoaded(rig, outcome);
        std::vector<std::string> texts;
        // The expected text divides after multiplying. Dividing first would give 0 for every
        // record but the last.
        for (std::size_t k = 1; k <= records; ++k)
            texts.push_back(std::to_string(k * 100 / records) + "%");
        texts.push_back(LOADED);
        EXPECT_EQ(rig.ProgressTexts(), texts) << records;
        EXPECT_EQ(rig.m_port.ProgressPos(), 100);
    }
}

TEST(UpdUpdateTest, EveryByteValueReachesTheEscUnchanged)
{
    // The first 256 bytes cover every value. The eight added after them put carriage returns and
    // line feeds side by side in several orders, which reading the file in text mode could change.
    Bytes file = Counting(256);
    for (std::uint8_t byte : std::initializer_list<std::uint8_t>{0x0D, 0x0A, 0x0D, 0x0D, 0x0A, 0x0A, 0x00, 0xFF})
        file.push_back(byte);
    // 256 + 8 is 264 bytes, or 11 records. The check stops the test here if an edit to the list
    // breaks that, since the file would then be refused for its size.
    ASSERT_EQ(file.size() % UPD_RECORD_SIZE, 0u);
    CSessionRig rig(RecordEscConfig());
    rig.OpenBox();
    const SOutcome outcome = rig.RunUpd(rig.m_files.WriteFile("esc.upd", file));
    ExpectLoaded(rig, outcome);
    // Checked at both ends: what the host wrote to the box, and what the emulated ESC stored.
    EXPECT_EQ(rig.WritesFrom(WRITE_FIRST_DATA), RecordsOf(file));
    EXPECT_EQ(rig.m_box.EscFlash(), RecordsOf(file));
}

class UpdBadSizeTest : public CUpdRigTest, public ::testing::WithParamInterface<std::size_t> { };

TEST_P(UpdBadSizeTest, SizeThatIsNoWholeNumberOfRecordsIsRefusedBeforeAnythingIsSent)
{
    const SOutcome outcome = RunUpdBytes(Counting(GetParam()));
    ExpectOneMessage(outcome, "Invalid update file!", EMessageIcon::Error);
    // The refusal also empties the version text, although the device has not been touched.
    EXPECT_TRUE(outcome.versionEmptied);
    EXPECT_EQ(m_rig.m_box.WriteCount(), 0u);
}

// The sizes lie one byte either side of one and two records, and one byte past a hundred. 0 is
// listed because it divides evenly by the record size and so needs a refusal of its own.
INSTANTIATE_TEST_SUITE_P(Sizes, UpdBadSizeTest, ::testing::Values(0, 1, 23, 25, 47, 49, 2401),
                         [](const ::testing::TestParamInfo<std::size_t>& row) {
                             return std::to_string(row.param) + "Bytes";
                         });

// Each row ties one host write to the reply it waits for, the number of polls allowed and the text
// shown when they run out. The three budgets differ, so a step using another step's budget does
// not pass.
const SBudget BUDGETS[] = {
    {.name = "start",
     .write = WRITE_START,
     .reply = REPLY_READY,
     .polls = 100,
     .failure = "Update Error: TX=0x39, TX Timeover!"},
    {.name = "erase",
     .write = WRITE_ERASE,
     .reply = REPLY_ACK,
     .polls = 3000,
     .failure = "Receiving erased Flash complete return message timed out!"},
    {.name = "record", .write = WRITE_FIRST_DATA, .reply = REPLY_ACK, .polls = 2000, .failure = NO_REPLY},
};

class UpdReplyBudgetTest : public CUpdRigTest, public ::testing::WithParamInterface<BudgetRow> { };

TEST_P(UpdReplyBudgetTest, ReplyIsAwaitedForExactlyItsBudgetOfPolls)
{
    const SBudget& budget = std::get<0>(GetParam());
    // The flag picks the side of the limit under test: a reply that still counts, or none within
    // the budget.
    const bool replies = std::get<1>(GetParam());
    ArmBudget(m_rig, budget, replies);
    const SOutcome outcome = RunUpdBytes(Counting(48));
    ExpectBudgetOutcome(m_rig, outcome, budget, replies);
}

// Combining three budgets with both flag values gives six tests.
INSTANTIATE_TEST_SUITE_P(Budgets, UpdReplyBudgetTest,
                         ::testing::Combine(::testing::ValuesIn(BUDGETS), ::testing::Bool()), BudgetRowName);

struct SRecordReply {
    const char* name;
    Bytes bytes;
    const char* message; // none: loaded
};

// The first two rows carry bytes after the acknowledgement and must still load. The last has the
// acknowledgement in second place, where it must not be found.
const SRecordReply RECORD_REPLIES[] = {
    {.name = "ack and one more byte", .bytes = {REPLY_ACK, 0x55}, .message = nullptr},
    {.name = "ack and two zeros", .bytes = {REPLY_ACK, 0x00, 0x00}, .message = nullptr},
    {.name = "ack second", .bytes = {0x00, REPLY_ACK}, .message = FRAME_ERROR},
};

class UpdRecordReplyTest : public CUpdRigTest, public ::testing::WithParamInterface<SRecordReply> { };

TEST_P(UpdRecordReplyTest, RecordReplyIsJudgedByItsFirstByteOnly)
{
    const SRecordReply& reply = GetParam();
    // The box's own answer to the first record is suppressed, so the bytes injected after that
    // write are the only reply to it.
    m_rig.m_box.InjectFault({EFault::NoReply, WRITE_FIRST_DATA});
    m_rig.m_tap.m_afterWrite = [&](std::uint64_t write) {
        if (write == WRITE_FIRST_DATA)
            m_rig.m_box.InjectRxBytes(reply.bytes);
    };
    // Two records are sent on purpose: the second gets the box's normal answer, so a surplus byte
    // of the first reply mistaken for the second's would spoil the load.
    const SOutcome outcome = RunUpdBytes(Counting(48));
    if (reply.message == nullptr)
        ExpectLoaded(m_rig, outcome);
    else
        ExpectOneMessage(outcome, reply.message, EMessageIcon::None);
}

INSTANTIATE_TEST_SUITE_P(Replies, UpdRecordReplyTest, ::testing::ValuesIn(RECORD_REPLIES), SRowName());

// One way an update can fail, with all that must be seen afterwards. The defaults describe an
// attached ESC, an open box and a failure before any progress was shown, so a row names only what
// differs.
struct SUpdFailure {
    const char* name;
    std::vector<SFault> faults = {};
    std::string text;
    std::uint64_t writes;     // host writes, the failing one included
    std::string barText = {}; // what the bar shows after the failure
    EMessageIcon icon = EMessageIcon::None;
    bool escAttached = true;
    bool boxOpen = true;
};

// Names the row in failure reports.
void PrintTo(const SUpdFailure& c, std::ostream* os) { *os << c.name; }

class UpdFailureTest : public ::testing::TestWithParam<SUpdFailure> { };

// Every failure empties the version text, and only a completed load asks for
// the version to be read again.
TEST_P(UpdFailureTest, ShowsItsTextAndSendsNothingMore)
{
    const SUpdFailure& c = GetParam();
    SEmulatedBoxConfig config = RecordEscConfig();
    config.escAttached = c.escAttached;
    CSessionRig rig(config);
    // With the box left closed the procedure still runs, and must fail at its first step without a
    // single host write.
    if (c.boxOpen)
        rig.OpenBox();
    // Faults are addressed by host write number. Opening the box adds no writes, so the numbers
    // count from the update's first command.
    for (const SFault& fault : c.faults)
        rig.m_box.InjectFault(fault);
    const SOutcome outcome = rig.RunUpd(rig.m_files.WriteFile("esc.upd", Counting(72)));

    ExpectOneMessage(outcome, c.text, c.icon);
    EXPECT_TRUE(outcome.versionEmptied);
    // The exact count shows that the failing write was the last one: no retry, no further record
    // and no closing command follows it.
    EXPECT_EQ(rig.m_box.WriteCount(), c.writes);
    EXPECT_EQ(rig.m_port.ProgressText(), c.barText);
    EXPECT_EQ(rig.m_state.RefreshVersion(), 0u);
}

constexpr char JUMP_ERROR[] = "Jump to Bootloader failed!";
constexpr char START_ERROR[] = "Update Error: TX=0x39, TX Timeover!";
constexpr char ERASE_WRITE_ERROR[] = "Update Error: TX=0x31, TX Timeover!";
constexpr char ERASE_REPLY_ERROR[] = "Receiving erased Flash complete return message timed out!";

// The rows follow the order of the procedure. Start, erase and the first record are writes 2, 3
// and 4, so a failure at record k leaves 3 + k writes, and the bar keeps the percentage of the
// record before. A bad reply to the third record thus gives 6 writes and "66%". Without an ESC,
// the jump alone takes six writes before it is given up. A wrong reply to start or erase shows the
// same text as none, while for a record the two texts differ.
const SUpdFailure UPD_FAILURES[] = {
    {.name = "NoHandshake", .text = JUMP_ERROR, .writes = 6, .icon = EMessageIcon::Error, .escAttached = false},
    {.name = "BoxNotOpen", .text = JUMP_ERROR, .writes = 0, .icon = EMessageIcon::Error, .boxOpen = false},
    {.name = "StartWriteError", .faults = {{EFault::WriteError, WRITE_START}}, .text = START_ERROR, .writes = 2},
    {.name = "StartShortWrite", .faults = {{EFault::ShortWrite, WRITE_START}}, .text = START_ERROR, .writes = 2},
    {.name = "StartNoReply", .faults = {{EFault::NoReply, WRITE_START}}, .text = START_ERROR, .writes = 2},
    {.name = "StartWrongReply",
     .faults = {{EFault::ReplyByte, WRITE_START, REPLY_ACK}},
     .text = START_ERROR,
     .writes = 2},
    {.name = "EraseWriteError", .faults = {{EFault::WriteError, WRITE_ERASE}}, .text = ERASE_WRITE_ERROR, .writes = 3},
    {.name = "EraseNoReply", .faults = {{EFault::NoReply, WRITE_ERASE}}, .text = ERASE_REPLY_ERROR, .writes = 3},
    {.name = "EraseWrongReply",
     .faults = {{EFault::ReplyByte, WRITE_ERASE, REPLY_READY}},
     .text = ERASE_REPLY_ERROR,
     .writes = 3},
    {.name = "FirstRecordShortWrite",
     .faults = {{EFault::ShortWrite, WRITE_FIRST_DATA}},
     .text = TRANSFER_ERROR,
     .writes = 4},
    {.name = "SecondRecordWriteError",
     .faults = {{EFault::WriteError, WRITE_FIRST_DATA + 1}},
     .text = TRANSFER_ERROR,
     .writes = 5,
     .barText = "33%"},
    {.name = "FirstRecordNoReply", .faults = {{EFault::NoReply, WRITE_FIRST_DATA}}, .text = NO_REPLY, .writes = 4},
    {.name = "SecondRecordShortRead",
     .faults = {{EFault::ShortRead, WRITE_FIRST_DATA + 1}},
     .text = NO_REPLY,
     .writes = 5,
     .barText = "33%"},
    {.name = "FirstRecordNak",
     .faults = {{EFault::ReplyByte, WRITE_FIRST_DATA, 0x00}},
     .text = FRAME_ERROR,
     .writes = 4},
    {.name = "LastRecordWrongReply",
     .faults = {{EFault::ReplyByte, WRITE_FIRST_DATA + 2, 0x02}},
     .text = FRAME_ERROR,
     .writes = 6,
     .barText = "66%"},
};

INSTANTIATE_TEST_SUITE_P(EveryRow, UpdFailureTest, ::testing::ValuesIn(UPD_FAILURES), SRowName());

TEST(UpdUpdateTest, FileThatCannotBeOpenedIsRefusedWithAnErrorBox)
{
    CSessionRig rig(RecordEscConfig());
    rig.OpenBox();
    // A folder has a valid path that exists but cannot be read as a file, so a check for existence
    // alone would let it through.
    std::filesystem::create_directory(rig.m_files.PathOf("folder.upd"));
    for (const char* name : {"missing.upd", "folder.upd"}) {
        // Messages pile up in the port, so without clearing them the second name would find two
        // where one is expected.
        rig.m_port.ClearEvents();
        const SOutcome outcome = rig.RunUpd(rig.m_files.PathOf(name));
        ExpectOneMessage(outcome, "Failed to read file!", EMessageIcon::Error);
        EXPECT_TRUE(outcome.versionEmptied) << name;
    }
    // Checked once after the loop, as the count covers both attempts.
    EXPECT_EQ(rig.m_box.WriteCount(), 0u);
}

TEST(UpdUpdateTest, CancelledDialogDoesNothing)
{
    CSessionRig rig(RecordEscConfig());
    rig.OpenBox();
    rig.RunUpd(std::nullopt);
    const std::vector<SPortEvent> events = rig.m_port.Events();
    // The dialog must be the only event, which rules out a message, a progress change and an
    // emptied version text in one check.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, EPortEvent::ChooseFile);
    EXPECT_EQ(rig.m_box.WriteCount(), 0u);
}

// A rewrite of the update file on disk, made right after the given host write.
struct SUpdChange {
    const char* name;
    std::uint64_t atWrite;
    Bytes changedTo;
};

// The new sizes cover nothing, one and a half records, two records and four, against the three
// that were checked. The last row keeps the size and changes every byte, so only a comparison of
// contents can notice it.
const SUpdChange UPD_CHANGES[] = {
    {.name = "emptied before the first record", .atWrite = WRITE_ERASE, .changedTo = {}},
    {.name = "shrank into the second record", .atWrite = WRITE_FIRST_DATA, .changedTo = Counting(36)},
    {.name = "shrank by a whole record", .atWrite = WRITE_FIRST_DATA, .changedTo = Counting(48)},
    {.name = "grew by a record", .atWrite = WRITE_ERASE, .changedTo = Counting(96)},
    {.name = "saved over with other records", .atWrite = WRITE_FIRST_DATA, .changedTo = Counting(72, 0x80)},
};

class UpdChangedFileTest : public CUpdRigTest, public ::testing::WithParamInterface<SUpdChange> { };

// The file is read once, before the first command: the ESC gets the records
// that were checked, whatever happens to the file on disk meanwhile.
TEST_P(UpdChangedFileTest, TheEscGetsTheFileAsItWasChecked)
{
    const SUpdChange& c = GetParam();
    const std::string path = m_rig.m_files.WriteFile("esc.upd", Counting(72));
    // The tap runs between two host writes, so the file changes while the update is under way. The
    // same name is written again, and the path already given to the dialog now leads to the new
    // content.
    m_rig.m_tap.m_afterWrite = [&](std::uint64_t write) {
        if (write == c.atWrite)
            m_rig.m_files.WriteFile("esc.upd", c.changedTo);
    };
    const SOutcome outcome = m_rig.RunUpd(path);
    EXPECT_EQ(outcome.update.result, EUpdateResult::Loaded);
    ExpectLoaded(m_rig, outcome);
    // Compared with the original bytes, which are built afresh here because the file no longer
    // holds them.
    EXPECT_EQ(m_rig.m_box.EscFlash(), RecordsOf(Counting(72)));
    EXPECT_EQ(m_rig.ProgressTexts(), (std::vector<std::string>{"33%", "66%", "100%", TEXT_LOADED}));
}

INSTANTIATE_TEST_SUITE_P(Changes, UpdChangedFileTest, ::testing::ValuesIn(UPD_CHANGES), SRowName());

TEST(UpdUpdateTest, RandomFilesLoadWholeOrAreRefused)
{
    // The fixed seed makes every run draw the same sizes and contents, so a failure can be
    // repeated.
    std::mt19937 random(4711);
    int loaded = 0;
    // Every third round takes a whole number of records, from 0 to 11, which makes 40 of the 120
    // rounds. The others take any size from 0 to 399, and few of those fit.
    for (int round = 0; round < 120; ++round) {
        // Sizes near whole records are the interesting ones.
        const std::size_t size = round % 3 ? random() % 400 : (random() % 12) * UPD_RECORD_SIZE;
        Bytes file(size);
        for (std::uint8_t& byte : file)
            byte = std::uint8_t(random());
        // A new rig each round starts with an empty transcript, so the count of zero writes for a
        // refused file holds whatever came before.
        CSessionRig rig(RecordEscConfig());
        rig.OpenBox();
        const SOutcome outcome = rig.RunUpd(rig.m_files.WriteFile("random.upd", file));
        // Zero has to be excluded by name, since 0 % 24 is 0 and an empty file would otherwise be
        // expected to load.
        if (size != 0 && size % UPD_RECORD_SIZE == 0) {
            ++loaded;
            ExpectLoaded(rig, outcome);
            EXPECT_EQ(rig.m_box.EscFlash(), RecordsOf(file)) << size;
        } else {
            ExpectOneMessage(outcome, "Invalid update file!", EMessageIcon::Error);
            EXPECT_EQ(rig.m_box.WriteCount(), 0u) << size;
        }
    }
    // Guards the test itself: if the sizes drawn were nearly all refused, the loop would pass
    // without having tested loading.
    EXPECT_GT(loaded, 20);
}

struct SDispatch {
    const char* name;
    std::uint8_t protocol;
    const char* extension;
};

// The rows sit on both sides of the border between 1 and 2, and at the top of the byte's range.
// The upd dialog is recognised by "hex", the extension it passes along with its *.upd filter.
const SDispatch DISPATCHES[] = {
    {.name = "protocol 0 takes upd", .protocol = 0, .extension = "hex"},
    {.name = "protocol 1 takes upd", .protocol = 1, .extension = "hex"},
    {.name = "protocol 2 takes vx", .protocol = 2, .extension = "vx"},
    {.name = "protocol 3 takes vx", .protocol = 3, .extension = "vx"},
    {.name = "protocol 255 takes vx", .protocol = 255, .extension = "vx"},
};

class EscDispatchTest : public CSessionRigTest, public ::testing::WithParamInterface<SDispatch> { };

// Protocols 0 and 1 take upd files and all others vx files.
TEST_P(EscDispatchTest, ProtocolChoosesTheFileDialog)
{
    const SDispatch& c = GetParam();
    m_rig.OpenBox();
    m_rig.m_session.SelectTarget(TARGET_ESC);
    // The protocol is set after the target is chosen, so nothing that choosing does to the session
    // can replace it.
    m_rig.m_state.SetEscProtocol(c.protocol);
    // A cancelled dialog ends the run as soon as the choice of procedure has become visible, so no
    // file or device reply is needed.
    m_rig.m_port.QueueFileAnswer(std::nullopt);
    // Goes through the session rather than the rig's RunUpd or RunVx, which name the procedure
    // themselves and would bypass the choice under test.
    m_rig.m_session.RunUpdate();
    const std::vector<SPortEvent> dialogs = m_rig.m_port.EventsOf(EPortEvent::ChooseFile);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].extra, c.extension);
}

INSTANTIATE_TEST_SUITE_P(Protocols, EscDispatchTest, ::testing::ValuesIn(DISPATCHES), SRowName());

} // namespace
} // namespace quarn::test
