// The ESC update from a vx file against the emulated box and its ESC.

#include "EscUpdateRig.h"

#include "link/Protocol.h"
#include "update/VxFile.h"
#include "update/VxUpdate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace quarn::test {
namespace {

constexpr char FORMAT_ERROR[] = "Update Error: Update file format error!";
constexpr char READ_FILE_ERROR[] = "Read File Error!";
constexpr char COUNT_ERROR[] = "Update Error: transfer bytes numb er error!";
constexpr char TRANSFER_ERROR[] = " Update Error: Data transfer error!";
constexpr char RECEIVE_ERROR[] = " Update Error: Data receive error!";

std::string HexLine(const Bytes& payload)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string line = ":";
    for (std::uint8_t byte : payload) {
        line += digits[byte >> 4];
        line += digits[byte & 0x0F];
    }
    return line;
}

std::string VxText(const std::vector<Bytes>& payloads, const std::string& lineEnd)
{
    std::string text;
    for (const Bytes& payload : payloads)
        text += HexLine(payload) + lineEnd;
    return text;
}

std::vector<Bytes> FramesOf(const std::vector<Bytes>& payloads)
{
    std::vector<Bytes> frames;
    for (const Bytes& payload : payloads) {
        frames.push_back({FRAME_MARK});
        frames.back().insert(frames.back().end(), payload.begin(), payload.end());
    }
    return frames;
}

// Ten lines of 19 bytes: frames of 20 bytes, 200 in all.
std::vector<Bytes> TenFramesOfTwenty()
{
    std::vector<Bytes> payloads;
    for (int line = 0; line < 10; ++line) {
        payloads.emplace_back();
        for (int i = 0; i < 19; ++i)
            payloads.back().push_back(std::uint8_t(line * 19 + i));
    }
    return payloads;
}

const std::vector<Bytes> OPENING = {{CMD_BOOTLOADER}, {CMD_START_UPDATE}, {CMD_ERASE_FLASH}};



TEST(VxUpdateTest, CrLfAndLfFilesPutTheSameFramesOnTheWireAndIntoTheEsc)
{
    const std::vector<Bytes> payloads = {
        {0x00, 0xFF, 0x0D, 0x0A}, {}, {0x3A, 0x3A, 0x0D}, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, {0x0A}};
    const std::vector<Bytes> frames = FramesOf(payloads);
    struct SVariant {
        const char* name;
        std::string text;
    };
    const std::string crlf = VxText(payloads, "\r\n");
    const std::string lf = VxText(payloads, "\n");
    const SVariant variants[] = {
        {"CR LF", crlf},
        {"LF", lf},
        {"CR LF, last line unterminated", crlf.substr(0, crlf.size() - 2)},
        {"LF, last line unterminated", lf.substr(0, lf.size() - 1)},
    };
    for (const SVariant& variant : variants) {
        CEscRig rig;
        const SOutcome outcome = rig.RunVx(rig.m_files.WriteFile("firmware.vx", variant.text));
        ExpectLoaded(rig, outcome);
        std::vector<Bytes> wire = OPENING;
        wire.insert(wire.end(), frames.begin(), frames.end());
        EXPECT_EQ(rig.m_box.Transcript(), wire) << variant.name;
        EXPECT_EQ(rig.m_box.EscFlash(), frames) << variant.name;
    }
}

TEST(VxUpdateTest, TwoHundredBytesInTwentyByteFramesCountFrom11To101)
{
    CEscRig rig;
    const std::vector<Bytes> payloads = TenFramesOfTwenty();
    const SOutcome outcome = rig.RunVx(rig.m_files.WriteFile("firmware.vx", VxText(payloads, "\r\n")));

    ExpectLoaded(rig, outcome);
    const std::vector<SPortEvent> dialogs = rig.m_port.EventsOf(EPortEvent::ChooseFile);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, "Update Files (*.vx)|*.vx|All Files (*.*)|*.*|");
    EXPECT_EQ(dialogs[0].extra, "vx");
    EXPECT_EQ(rig.ProgressTexts(), (std::vector<std::string>{"11%", "21%", "31%", "41%", "51%", "61%", "71%",
                                                             "81%", "91%", "101%", LOADED}));
    // 101 lies outside the bar's range: the bar stays at 91.
    EXPECT_EQ(rig.ProgressPositions(), (std::vector<int>{11, 21, 31, 41, 51, 61, 71, 81, 91}));
    EXPECT_EQ(rig.m_port.ProgressPos(), 91);
    EXPECT_EQ(rig.m_box.EscFlash(), FramesOf(payloads));
}

TEST(VxUpdateTest, EmptyFileOpensAndErasesTheEscAndSendsNoFrame)
{
    CEscRig rig;
    const SOutcome outcome = rig.RunVx(rig.m_files.WriteFile("empty.vx", ""));
    ExpectLoaded(rig, outcome);
    EXPECT_EQ(rig.m_box.Transcript(), OPENING);
    EXPECT_TRUE(rig.m_box.EscErased());
    EXPECT_EQ(rig.ProgressTexts(), std::vector<std::string>{LOADED});
}

TEST(VxUpdateTest, LineSizesFromTheMarkAloneToLongLines)
{
    struct SCase {
        const char* name;
        std::string content;
        std::vector<std::string> texts;
        std::size_t frameSize;
    };
    const SCase cases[] = {
        {"':' alone is one byte", ":\n", {"101%", LOADED}, 1},
        {"301 characters make 151 bytes", ":" + std::string(300, '7') + "\r\n", {"101%", LOADED}, 151},
        {"the longest line fills the frame buffer", ":" + std::string(VX_MAX_LINE_LENGTH - 1, 'C'),
         {"101%", LOADED}, VX_FRAME_BUFFER_SIZE},
    };
    for (const SCase& c : cases) {
        CEscRig rig;
        const SOutcome outcome = rig.RunVx(rig.m_files.WriteFile("firmware.vx", c.content));
        ExpectLoaded(rig, outcome);
        EXPECT_EQ(rig.ProgressTexts(), c.texts) << c.name;
        const std::vector<Bytes> frames = rig.WritesFrom(WRITE_FIRST_DATA);
        ASSERT_EQ(frames.size(), 1u) << c.name;
        EXPECT_EQ(frames[0].size(), c.frameSize) << c.name;
        EXPECT_EQ(frames[0][0], FRAME_MARK) << c.name;
    }
}

// A reply that comes at the last poll a budget allows is still taken; one
// that never comes ends the run after exactly that many polls.
TEST(VxUpdateTest, RepliesAreAwaitedForExactlyTheirBudgetOfPolls)
{
    struct SBudget {
        const char* name;
        std::uint64_t write;
        std::uint8_t reply;
        std::uint64_t polls;
        const char* failure;
    };
    const SBudget budgets[] = {
        {"start: 10 waits of 100", WRITE_START, REPLY_READY, 10 * 100, "Update Error: TX=0x39, RX Error!"},
        {"erase: 10 waits of 3000", WRITE_ERASE, REPLY_ACK, 10 * 3000, "Update Error: TX=0x31, TX Timeover!"},
        {"frame: 500", WRITE_FIRST_DATA, REPLY_ACK, 500, RECEIVE_ERROR},
    };
    const std::string file = VxText(TenFramesOfTwenty(), "\n");
    for (const SBudget& budget : budgets) {
        for (bool replies : {true, false}) {
            CEscRig rig;
            rig.m_box.InjectFault({EFault::NoReply, budget.write});
            rig.m_tap.m_beforePoll = [&](std::uint64_t poll) {
                if (replies && rig.m_box.WriteCount() == budget.write && poll == budget.polls)
                    rig.m_box.InjectRxBytes({budget.reply});
            };
            const SOutcome outcome = rig.RunVx(rig.m_files.WriteFile("firmware.vx", file));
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

TEST(VxUpdateTest, StartIsAwaitedAgainWithoutRewritingWhenTheFirstReplyIsWrong)
{
    CEscRig rig;
    rig.m_box.InjectFault({EFault::ReplyByte, WRITE_START, 0x00});
    bool injected = false;
    rig.m_tap.m_afterRead = [&] {
        if (!injected && rig.m_box.WriteCount() == WRITE_START) {
            injected = true;
            rig.m_box.InjectRxBytes({REPLY_READY});
        }
    };
    const SOutcome outcome = rig.RunVx(rig.m_files.WriteFile("firmware.vx", ":00\n"));
    ExpectLoaded(rig, outcome);
    EXPECT_TRUE(injected);
    const std::vector<Bytes> wire = rig.m_box.Transcript();
    EXPECT_EQ(std::vector<Bytes>(wire.begin(), wire.begin() + 3), OPENING);
}

struct SVxFailure {
    const char* name;
    std::vector<SFault> faults;
    std::string text;
    std::uint64_t writes; // host writes, the failing one included
    std::string barText;  // what the bar shows after the failure
    bool escAttached = true;
    bool boxOpen = true;
    EMessageIcon icon = EMessageIcon::None;
    bool emptied = true;
};

// Names the row in failure reports.
void PrintTo(const SVxFailure& c, std::ostream* os) { *os << c.name; }

class VxFailureTest : public ::testing::TestWithParam<SVxFailure> {};

TEST_P(VxFailureTest, ShowsItsTextAndSendsNothingMore)
{
    const SVxFailure& c = GetParam();
    SEmulatedBoxConfig config;
    config.escAttached = c.escAttached;
    CEscRig rig(config, c.boxOpen);
    for (const SFault& fault : c.faults)
        rig.m_box.InjectFault(fault);
    const SOutcome outcome = rig.RunVx(rig.m_files.WriteFile("firmware.vx", VxText(TenFramesOfTwenty(), "\r\n")));

    ExpectOneMessage(outcome, c.text, c.icon);
    EXPECT_EQ(outcome.versionEmptied, c.emptied);
    EXPECT_EQ(rig.m_box.WriteCount(), c.writes);
    EXPECT_EQ(rig.m_port.ProgressText(), c.barText);
    EXPECT_EQ(rig.m_session.m_bRefreshVersion, 0u);
}

const SVxFailure VX_FAILURES[] = {
    {"BoxNotOpen", {}, "error handle", 0, "", true, false, EMessageIcon::None, false},
    {"NoHandshake", {}, "Update Error: TX=CMD_BOOTLOADER, TX Timeover!", 6, "", false},
    {"StartWriteError", {{EFault::WriteError, WRITE_START}}, "Update Error: TX=0x39, RX Error!", 2, ""},
    {"StartShortWrite", {{EFault::ShortWrite, WRITE_START}}, "Update Error: TX=0x39, RX Error!", 2, ""},
    {"StartNoReply", {{EFault::NoReply, WRITE_START}}, "Update Error: TX=0x39, RX Error!", 2, ""},
    {"StartWrongReply", {{EFault::ReplyByte, WRITE_START, REPLY_ACK}}, "Update Error: TX=0x39, RX Error!", 2, ""},
    {"EraseWriteError", {{EFault::WriteError, WRITE_ERASE}}, "Update Error: TX=0x31, TX Timeover!", 3, ""},
    {"EraseNoReply", {{EFault::NoReply, WRITE_ERASE}}, "Update Error: TX=0x31, TX Timeover!", 3, ""},
    {"EraseWrongReply", {{EFault::ReplyByte, WRITE_ERASE, REPLY_READY}}, "Update Error: TX=0x31, TX Timeover!", 3, ""},
    {"FirstFrameWriteError", {{EFault::WriteError, WRITE_FIRST_DATA}}, TRANSFER_ERROR, 4, ""},
    {"FirstFrameShortWrite", {{EFault::ShortWrite, WRITE_FIRST_DATA}}, TRANSFER_ERROR, 4, ""},
    {"FourthFrameShortWrite", {{EFault::ShortWrite, WRITE_FIRST_DATA + 3}}, std::string("31%") + TRANSFER_ERROR, 7, "31%"},
    {"LastFrameWriteError", {{EFault::WriteError, WRITE_FIRST_DATA + 9}}, std::string("91%") + TRANSFER_ERROR, 13, "91%"},
    {"FirstFrameNoReply", {{EFault::NoReply, WRITE_FIRST_DATA}}, RECEIVE_ERROR, 4, ""},
    {"FifthFrameNak", {{EFault::ReplyByte, WRITE_FIRST_DATA + 4, 0x00}}, RECEIVE_ERROR, 8, "41%"},
    {"FrameReplyShortRead", {{EFault::ShortRead, WRITE_FIRST_DATA + 1}}, RECEIVE_ERROR, 5, "11%"},
};

INSTANTIATE_TEST_SUITE_P(EveryRow, VxFailureTest, ::testing::ValuesIn(VX_FAILURES),
                         [](const auto& info) { return std::string(info.param.name); });

// The whole file is checked first: a file with a bad line anywhere is refused
// before the box is asked for anything, and the version text stays.
TEST(VxUpdateTest, FileWithABadLineAnywhereIsRefusedBeforeAnythingIsSent)
{
    const std::string good = VxText(TenFramesOfTwenty(), "\r\n");
    struct SBadFile {
        const char* name;
        std::string content;
    };
    const SBadFile files[] = {
        {"lower-case digits", good + ":00ff\r\n"},
        {"a blank", ":00 11\r\n" + good},
        {"a tab at the end", good + ":0011\t"},
        {"a CR not followed by LF", ":00\r11\r\n" + good},
        {"CR at the end of the file", good + ":00\r"},
        {"odd digit count", good + ":001"},
        {"no mark", good + "0011\r\n"},
        {"empty line in the middle", ":00\r\n\r\n" + good},
        {"file ends with an empty line", good + "\r\n"},
        {"a NUL byte", good + std::string(":0\0" "0\r\n", 6)},
        {"300 characters", good + ":" + std::string(299, '1') + "\n"},
        {"too long for the frame buffer", ":" + std::string(VX_MAX_LINE_LENGTH + 1, '1') + "\n" + good},
    };
    for (const SBadFile& file : files) {
        CEscRig rig;
        const SOutcome outcome = rig.RunVx(rig.m_files.WriteFile("bad.vx", file.content));
        ExpectOneMessage(outcome, FORMAT_ERROR, EMessageIcon::None);
        EXPECT_FALSE(outcome.versionEmptied) << file.name;
        EXPECT_EQ(rig.m_box.WriteCount(), 0u) << file.name;
        EXPECT_FALSE(rig.m_box.EscErased()) << file.name;
        EXPECT_TRUE(rig.m_port.EventsOf(EPortEvent::Progress).empty()) << file.name;
    }
}

TEST(VxUpdateTest, UnreadableOrCancelledFileSendsNothing)
{
    struct SCase {
        const char* name;
        std::function<std::optional<std::string>(CTempFolder&)> answer;
        std::size_t messages;
    };
    const SCase cases[] = {
        {"cancelled", [](CTempFolder&) { return std::nullopt; }, 0},
        {"missing", [](CTempFolder& files) { return files.PathOf("missing.vx"); }, 1},
        {"a folder", [](CTempFolder& files) {
             std::filesystem::create_directory(files.PathOf("folder.vx"));
             return files.PathOf("folder.vx");
         }, 1},
    };
    for (const SCase& c : cases) {
        CEscRig rig;
        rig.m_port.QueueFileAnswer(c.answer(rig.m_files));
        CVxUpdate(rig.m_session.UpdateContext()).UpdateFromVxFile();
        const std::vector<SPortEvent> messages = rig.m_port.EventsOf(EPortEvent::Message);
        ASSERT_EQ(messages.size(), c.messages) << c.name;
        if (c.messages == 1) {
            EXPECT_EQ(messages[0].text, READ_FILE_ERROR);
            EXPECT_EQ(messages[0].icon, EMessageIcon::Error);
        }
        EXPECT_TRUE(rig.m_port.EventsOf(EPortEvent::Version).empty()) << c.name;
        EXPECT_EQ(rig.m_box.WriteCount(), 0u) << c.name;
    }
}

// The file is read twice; what it holds at the second reading is sent.
struct SChangedFile {
    const char* name;
    std::string first;  // content at the first pass
    std::function<void(CTempFolder&, const std::string&)> change; // made as the erase is written
    const char* text;
    EMessageIcon icon;
    bool emptied;
    std::vector<Bytes> sent; // frames on the wire after the erase
    std::vector<std::string> barTexts;
};

TEST(VxUpdateTest, FileChangedBetweenThePassesIsCaught)
{
    const std::vector<Bytes> ten = TenFramesOfTwenty();
    const std::vector<Bytes> three(ten.begin(), ten.begin() + 3);
    const std::vector<Bytes> eleven = [&] { auto all = ten; all.push_back({0x55}); return all; }();
    auto rewrite = [](std::string content) {
        return [content](CTempFolder& files, const std::string&) { files.WriteFile("firmware.vx", content); };
    };
    const SChangedFile cases[] = {
        {"lines lost", VxText(ten, "\n"), rewrite(VxText(three, "\n")), COUNT_ERROR, EMessageIcon::None, true,
         FramesOf(three), {"11%", "21%", "31%"}},
        {"file emptied", VxText(ten, "\n"), rewrite(""), COUNT_ERROR, EMessageIcon::None, true, {}, {}},
        // Counted as empty: there is no percentage to show for the frames.
        {"lines gained by an empty file", "", rewrite(":00\n:01\n"), COUNT_ERROR, EMessageIcon::None, true,
         FramesOf({{0x00}, {0x01}}), {}},
        {"a line gained", VxText(ten, "\n"), rewrite(VxText(eleven, "\n")), COUNT_ERROR, EMessageIcon::None, true,
         FramesOf(eleven), {"11%", "21%", "31%", "41%", "51%", "61%", "71%", "81%", "91%", "101%", "102%"}},
        {"a bad line appeared", VxText(ten, "\n"), rewrite(VxText(three, "\n") + ":0x\n" + VxText(ten, "\n")),
         FORMAT_ERROR, EMessageIcon::None, true, FramesOf(three), {"11%", "21%", "31%"}},
        {"file removed", VxText(ten, "\n"),
         [](CTempFolder&, const std::string& path) { std::filesystem::remove(path); },
         READ_FILE_ERROR, EMessageIcon::Error, false, {}, {}},
        {"file turned into a folder", VxText(ten, "\n"),
         [](CTempFolder&, const std::string& path) {
             std::filesystem::remove(path);
             std::filesystem::create_directory(path);
         },
         READ_FILE_ERROR, EMessageIcon::Error, false, {}, {}},
    };
    for (const SChangedFile& c : cases) {
        CEscRig rig;
        const std::string path = rig.m_files.WriteFile("firmware.vx", c.first);
        rig.m_tap.m_afterWrite = [&](std::uint64_t write) {
            if (write == WRITE_ERASE)
                c.change(rig.m_files, path);
        };
        const SOutcome outcome = rig.RunVx(path);
        ExpectOneMessage(outcome, c.text, c.icon);
        EXPECT_EQ(outcome.versionEmptied, c.emptied) << c.name;
        EXPECT_EQ(rig.WritesFrom(WRITE_FIRST_DATA), c.sent) << c.name;
        EXPECT_EQ(rig.ProgressTexts(), c.barTexts) << c.name;
    }
}

std::string RandomVxLineEnd(std::mt19937& random)
{
    return random() % 2 ? "\r\n" : "\n";
}

// Files built from known frames, some with one character spoiled: a good
// file loads exactly its frames, a spoiled one is refused with nothing sent.
TEST(VxUpdateTest, GeneratedFilesLoadWholeOrNotAtAll)
{
    std::mt19937 random(20240611);
    int loaded = 0;
    int refused = 0;
    const std::string spoilers = "abcdefgG:; \t\r/@`\x7F\x80\xFF";
    for (int round = 0; round < 150; ++round) {
        std::vector<Bytes> payloads(random() % 12);
        for (Bytes& payload : payloads) {
            payload.resize(random() % 40);
            for (std::uint8_t& byte : payload)
                byte = std::uint8_t(random());
        }
        std::string text;
        for (const Bytes& payload : payloads)
            text += HexLine(payload) + RandomVxLineEnd(random);
        if (!text.empty() && random() % 2)
            text.pop_back(); // last line without LF, or with a CR left dangling
        const bool danglingCr = !text.empty() && text.back() == '\r';
        const bool spoil = !text.empty() && random() % 3 == 0;
        if (spoil) {
            std::size_t at = random() % text.size();
            while (text[at] == '\n' || text[at] == '\r')
                at = random() % text.size();
            text[at] = spoilers[random() % spoilers.size()];
        }

        CEscRig rig;
        const SOutcome outcome = rig.RunVx(rig.m_files.WriteFile("generated.vx", text));
        if (spoil || danglingCr) {
            ++refused;
            ExpectOneMessage(outcome, FORMAT_ERROR, EMessageIcon::None);
            EXPECT_EQ(rig.m_box.WriteCount(), 0u) << "round " << round;
        } else {
            ++loaded;
            ExpectLoaded(rig, outcome);
            EXPECT_EQ(rig.m_box.EscFlash(), FramesOf(payloads)) << "round " << round;
        }
    }
    EXPECT_GT(loaded, 20);
    EXPECT_GT(refused, 20);
}

// Arbitrary bytes never crash the reader and never reach the ESC.
TEST(VxUpdateTest, RandomBytesAreRefusedWithoutSendingAnything)
{
    std::mt19937 random(77);
    const std::size_t sizes[] = {2, 3, 17, 255, 4096, 70000, VX_MAX_LINE_LENGTH + 5};
    for (std::size_t size : sizes) {
        for (int round = 0; round < 4; ++round) {
            std::string content(size, '\0');
            for (char& c : content)
                c = char(random());
            // Half of them look like a vx file at first sight.
            if (round % 2)
                content[0] = ':';
            CEscRig rig;
            const SOutcome outcome = rig.RunVx(rig.m_files.WriteFile("random.vx", content));
            ExpectOneMessage(outcome, FORMAT_ERROR, EMessageIcon::None);
            EXPECT_EQ(rig.m_box.WriteCount(), 0u) << size;
        }
    }
}

} // namespace
} // namespace quarn::test
