// The ESC update from an upd file against the emulated box and its ESC, and
// the choice between the two ESC procedures.

#include "EscUpdateRig.h"

#include "link/Protocol.h"
#include "update/UpdUpdate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace quarn::test {
namespace {

constexpr char COUNT_ERROR[] = "Update Error: transfer bytes number error!";
constexpr char TRANSFER_ERROR[] = "Update Error: Data transfer error!";
constexpr char NO_REPLY[] = "No return message received!";
constexpr char FRAME_ERROR[] = "Data frame error\xEF\xBC\x81~";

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
    for (std::size_t at = 0; at + UPD_RECORD_SIZE <= file.size(); at += UPD_RECORD_SIZE)
        records.emplace_back(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + UPD_RECORD_SIZE));
    return records;
}



TEST(UpdUpdateTest, SeventyTwoBytesShow33And66And100)
{
    CEscRig rig(RecordEscConfig());
    const Bytes file = Counting(72);
    const SOutcome outcome = rig.RunUpd(rig.m_files.WriteFile("esc.upd", file));

    ExpectLoaded(rig, outcome);
    const std::vector<SPortEvent> dialogs = rig.m_port.EventsOf(EPortEvent::ChooseFile);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, "Hex Files (*.upd)|*.upd|All Files (*.*)|*.*|");
    EXPECT_EQ(dialogs[0].extra, "hex");
    EXPECT_EQ(rig.ProgressTexts(), (std::vector<std::string>{"33%", "66%", "100%", LOADED}));
    EXPECT_EQ(rig.ProgressPositions(), (std::vector<int>{33, 66, 100}));
    std::vector<Bytes> wire = {{CMD_BOOTLOADER}, {CMD_START_UPDATE}, {CMD_ERASE_FLASH}};
    for (const Bytes& record : RecordsOf(file))
        wire.push_back(record);
    EXPECT_EQ(rig.m_box.Transcript(), wire);
}

TEST(UpdUpdateTest, PercentageAfterRecordKOfAHundredIsK)
{
    for (std::size_t records : {std::size_t(1), std::size_t(100)}) {
        CEscRig rig(RecordEscConfig());
        const SOutcome outcome = rig.RunUpd(rig.m_files.WriteFile("esc.upd", Counting(records * UPD_RECORD_SIZE)));
        ExpectLoaded(rig, outcome);
        std::vector<std::string> texts;
        for (std::size_t k = 1; k <= records; ++k)
            texts.push_back(std::to_string(k * 100 / records) + "%");
        texts.push_back(LOADED);
        EXPECT_EQ(rig.ProgressTexts(), texts) << records;
        EXPECT_EQ(rig.m_port.ProgressPos(), 100);
    }
}

TEST(UpdUpdateTest, EveryByteValueReachesTheEscUnchanged)
{
    Bytes file = Counting(256);
    for (std::uint8_t byte : {0x0D, 0x0A, 0x0D, 0x0D, 0x0A, 0x0A, 0x00, 0xFF})
        file.push_back(byte);
    ASSERT_EQ(file.size() % UPD_RECORD_SIZE, 0u);
    CEscRig rig(RecordEscConfig());
    const SOutcome outcome = rig.RunUpd(rig.m_files.WriteFile("esc.upd", file));
    ExpectLoaded(rig, outcome);
    EXPECT_EQ(rig.WritesFrom(WRITE_FIRST_DATA), RecordsOf(file));
    EXPECT_EQ(rig.m_box.EscFlash(), RecordsOf(file));
}

TEST(UpdUpdateTest, SizesThatAreNoWholeNumberOfRecordsAreRefusedBeforeAnythingIsSent)
{
    for (std::size_t size : {0, 1, 23, 25, 47, 49, 2401}) {
        CEscRig rig(RecordEscConfig());
        const SOutcome outcome = rig.RunUpd(rig.m_files.WriteFile("esc.upd", Counting(size)));
        ExpectOneMessage(outcome, "Invalid update file!", EMessageIcon::Error);
        EXPECT_TRUE(outcome.versionEmptied) << size;
        EXPECT_EQ(rig.m_box.WriteCount(), 0u) << size;
    }
}

TEST(UpdUpdateTest, RepliesAreAwaitedForExactlyTheirBudgetOfPolls)
{
    struct SBudget {
        const char* name;
        std::uint64_t write;
        std::uint8_t reply;
        std::uint64_t polls;
        const char* failure;
    };
    const SBudget budgets[] = {
        {"start", WRITE_START, REPLY_READY, 100, "Update Error: TX=0x39, TX Timeover!"},
        {"erase", WRITE_ERASE, REPLY_ACK, 3000, "Receiving erased Flash complete return message timed out!"},
        {"record", WRITE_FIRST_DATA, REPLY_ACK, 2000, NO_REPLY},
    };
    for (const SBudget& budget : budgets) {
        for (bool replies : {true, false}) {
            CEscRig rig(RecordEscConfig());
            rig.m_box.InjectFault({EFault::NoReply, budget.write});
            rig.m_tap.m_beforePoll = [&](std::uint64_t poll) {
                if (replies && rig.m_box.WriteCount() == budget.write && poll == budget.polls)
                    rig.m_box.InjectRxBytes({budget.reply});
            };
            const SOutcome outcome = rig.RunUpd(rig.m_files.WriteFile("esc.upd", Counting(48)));
            if (replies) {
                ExpectLoaded(rig, outcome);
                continue;
            }
            ExpectOneMessage(outcome, budget.failure, EMessageIcon::None);
            EXPECT_EQ(rig.m_box.WriteCount(), budget.write) << budget.name;
            EXPECT_EQ(rig.m_tap.m_nPollsSinceWrite, budget.polls) << budget.name;
        }
    }
}

TEST(UpdUpdateTest, RecordReplyIsJudgedByItsFirstByteOnly)
{
    struct SReply {
        Bytes bytes;
        const char* message; // none: loaded
    };
    const SReply replies[] = {
        {{REPLY_ACK, 0x55}, nullptr},
        {{REPLY_ACK, 0x00, 0x00}, nullptr},
        {{0x00, REPLY_ACK}, FRAME_ERROR},
    };
    for (const SReply& reply : replies) {
        CEscRig rig(RecordEscConfig());
        rig.m_box.InjectFault({EFault::NoReply, WRITE_FIRST_DATA});
        rig.m_tap.m_afterWrite = [&](std::uint64_t write) {
            if (write == WRITE_FIRST_DATA)
                rig.m_box.InjectRxBytes(reply.bytes);
        };
        const SOutcome outcome = rig.RunUpd(rig.m_files.WriteFile("esc.upd", Counting(48)));
        if (reply.message == nullptr)
            ExpectLoaded(rig, outcome);
        else
            ExpectOneMessage(outcome, reply.message, EMessageIcon::None);
    }
}

struct SUpdFailure {
    const char* name;
    std::vector<SFault> faults;
    std::string text;
    std::uint64_t writes; // host writes, the failing one included
    std::string barText;  // what the bar shows after the failure
    EMessageIcon icon = EMessageIcon::None;
    bool escAttached = true;
    bool boxOpen = true;
};

// Names the row in failure reports.
void PrintTo(const SUpdFailure& c, std::ostream* os) { *os << c.name; }

class UpdFailureTest : public ::testing::TestWithParam<SUpdFailure> {};

// Every failure empties the version text, and only a completed load asks for
// the version to be read again.
TEST_P(UpdFailureTest, ShowsItsTextAndSendsNothingMore)
{
    const SUpdFailure& c = GetParam();
    SEmulatedBoxConfig config = RecordEscConfig();
    config.escAttached = c.escAttached;
    CEscRig rig(config, c.boxOpen);
    for (const SFault& fault : c.faults)
        rig.m_box.InjectFault(fault);
    const SOutcome outcome = rig.RunUpd(rig.m_files.WriteFile("esc.upd", Counting(72)));

    ExpectOneMessage(outcome, c.text, c.icon);
    EXPECT_TRUE(outcome.versionEmptied);
    EXPECT_EQ(rig.m_box.WriteCount(), c.writes);
    EXPECT_EQ(rig.m_port.ProgressText(), c.barText);
    EXPECT_EQ(rig.m_session.m_bRefreshVersion, 0u);
}

const SUpdFailure UPD_FAILURES[] = {
    {"NoHandshake", {}, "Jump to Bootloader failed!", 6, "", EMessageIcon::Error, false},
    {"BoxNotOpen", {}, "Jump to Bootloader failed!", 0, "", EMessageIcon::Error, true, false},
    {"StartWriteError", {{EFault::WriteError, WRITE_START}}, "Update Error: TX=0x39, TX Timeover!", 2, ""},
    {"StartShortWrite", {{EFault::ShortWrite, WRITE_START}}, "Update Error: TX=0x39, TX Timeover!", 2, ""},
    {"StartNoReply", {{EFault::NoReply, WRITE_START}}, "Update Error: TX=0x39, TX Timeover!", 2, ""},
    {"StartWrongReply", {{EFault::ReplyByte, WRITE_START, REPLY_ACK}}, "Update Error: TX=0x39, TX Timeover!", 2, ""},
    {"EraseWriteError", {{EFault::WriteError, WRITE_ERASE}}, "Update Error: TX=0x31, TX Timeover!", 3, ""},
    {"EraseNoReply", {{EFault::NoReply, WRITE_ERASE}},
     "Receiving erased Flash complete return message timed out!", 3, ""},
    {"EraseWrongReply", {{EFault::ReplyByte, WRITE_ERASE, REPLY_READY}},
     "Receiving erased Flash complete return message timed out!", 3, ""},
    {"FirstRecordShortWrite", {{EFault::ShortWrite, WRITE_FIRST_DATA}}, TRANSFER_ERROR, 4, ""},
    {"SecondRecordWriteError", {{EFault::WriteError, WRITE_FIRST_DATA + 1}}, TRANSFER_ERROR, 5, "33%"},
    {"FirstRecordNoReply", {{EFault::NoReply, WRITE_FIRST_DATA}}, NO_REPLY, 4, ""},
    {"SecondRecordShortRead", {{EFault::ShortRead, WRITE_FIRST_DATA + 1}}, NO_REPLY, 5, "33%"},
    {"FirstRecordNak", {{EFault::ReplyByte, WRITE_FIRST_DATA, 0x00}}, FRAME_ERROR, 4, ""},
    {"LastRecordWrongReply", {{EFault::ReplyByte, WRITE_FIRST_DATA + 2, 0x02}}, FRAME_ERROR, 6, "66%"},
};

INSTANTIATE_TEST_SUITE_P(EveryRow, UpdFailureTest, ::testing::ValuesIn(UPD_FAILURES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UpdUpdateTest, FileThatCannotBeOpenedIsRefusedWithAnErrorBox)
{
    CEscRig rig(RecordEscConfig());
    std::filesystem::create_directory(rig.m_files.PathOf("folder.upd"));
    for (const char* name : {"missing.upd", "folder.upd"}) {
        rig.m_port.ClearEvents();
        const SOutcome outcome = rig.RunUpd(rig.m_files.PathOf(name));
        ExpectOneMessage(outcome, "Failed to read file!", EMessageIcon::Error);
        EXPECT_TRUE(outcome.versionEmptied) << name;
    }
    EXPECT_EQ(rig.m_box.WriteCount(), 0u);
}

TEST(UpdUpdateTest, CancelledDialogDoesNothing)
{
    CEscRig rig(RecordEscConfig());
    rig.m_port.QueueFileAnswer(std::nullopt);
    CUpdUpdate(rig.m_session.UpdateContext()).UpdateFromUpdFile();
    const std::vector<SPortEvent> events = rig.m_port.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, EPortEvent::ChooseFile);
    EXPECT_EQ(rig.m_box.WriteCount(), 0u);
}

// The file stays open for the run; a change to it shows when the records are read.
TEST(UpdUpdateTest, FileChangedDuringTheRunNeverSendsStaleBytes)
{
    struct SCase {
        const char* name;
        std::uint64_t atWrite;
        Bytes changedTo;
        std::uint64_t writes;
        std::vector<std::string> barTexts;
    };
    const Bytes file = Counting(72);
    const SCase cases[] = {
        {"emptied before the first record", WRITE_ERASE, {}, 3, {}},
        {"shrank into the second record", WRITE_FIRST_DATA, Counting(36), 4, {"33%"}},
        {"shrank by a whole record", WRITE_FIRST_DATA, Counting(48), 5, {"33%", "66%"}},
        {"grew by a record", WRITE_ERASE, Counting(96), 7, {"33%", "66%", "100%", "133%"}},
    };
    for (const SCase& c : cases) {
        CEscRig rig(RecordEscConfig());
        const std::string path = rig.m_files.WriteFile("esc.upd", file);
        rig.m_tap.m_afterWrite = [&](std::uint64_t write) {
            if (write == c.atWrite)
                rig.m_files.WriteFile("esc.upd", c.changedTo);
        };
        const SOutcome outcome = rig.RunUpd(path);
        ExpectOneMessage(outcome, COUNT_ERROR, EMessageIcon::None);
        EXPECT_TRUE(outcome.versionEmptied) << c.name;
        EXPECT_EQ(rig.m_box.WriteCount(), c.writes) << c.name;
        EXPECT_EQ(rig.ProgressTexts(), c.barTexts) << c.name;
        for (const Bytes& record : rig.WritesFrom(WRITE_FIRST_DATA))
            EXPECT_EQ(record, Counting(UPD_RECORD_SIZE, record[0])) << c.name;
    }
}

TEST(UpdUpdateTest, RandomFilesLoadWholeOrAreRefused)
{
    std::mt19937 random(4711);
    int loaded = 0;
    for (int round = 0; round < 120; ++round) {
        // Sizes near whole records are the interesting ones.
        const std::size_t size = round % 3 ? random() % 400 : (random() % 12) * UPD_RECORD_SIZE;
        Bytes file(size);
        for (std::uint8_t& byte : file)
            byte = std::uint8_t(random());
        CEscRig rig(RecordEscConfig());
        const SOutcome outcome = rig.RunUpd(rig.m_files.WriteFile("random.upd", file));
        if (size != 0 && size % UPD_RECORD_SIZE == 0) {
            ++loaded;
            ExpectLoaded(rig, outcome);
            EXPECT_EQ(rig.m_box.EscFlash(), RecordsOf(file)) << size;
        } else {
            ExpectOneMessage(outcome, "Invalid update file!", EMessageIcon::Error);
            EXPECT_EQ(rig.m_box.WriteCount(), 0u) << size;
        }
    }
    EXPECT_GT(loaded, 20);
}

TEST(EscDispatchTest, ProtocolsZeroAndOneTakeUpdFilesAndAllOthersVxFiles)
{
    struct SCase {
        std::uint8_t protocol;
        const char* extension;
    };
    const SCase cases[] = {{0, "hex"}, {1, "hex"}, {2, "vx"}, {3, "vx"}, {255, "vx"}};
    for (const SCase& c : cases) {
        CEscRig rig;
        rig.m_session.m_nTarget = TARGET_ESC;
        rig.m_session.m_nEscProtocol = c.protocol;
        rig.m_port.QueueFileAnswer(std::nullopt);
        rig.m_session.RunUpdate();
        const std::vector<SPortEvent> dialogs = rig.m_port.EventsOf(EPortEvent::ChooseFile);
        ASSERT_EQ(dialogs.size(), 1u) << int(c.protocol);
        EXPECT_EQ(dialogs[0].extra, c.extension) << int(c.protocol);
    }
}

} // namespace
} // namespace quarn::test
