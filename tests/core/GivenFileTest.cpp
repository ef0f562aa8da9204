// A file given to the session (as quarn-flash and its bench give the bytes
// they checked) is loaded from memory: the window is not asked for a file,
// the device gets exactly those bytes, and a refusal is the window's own.

#include "RowName.h"
#include "SessionRig.h"

#include "emulator/UpdateFileWriter.h"
#include "link/Protocol.h"
#include "monitor/SelectCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::test {
namespace {

// Goes by the string's length, so zero bytes and line ends pass through unchanged.
Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Serves both as the source of the vx file text and as the flash content expected afterwards. It
// must stay above CASES, whose rows are built from it during the same start-up initialisation.
const std::vector<Bytes> FRAMES = VxImage({{0x10, 0x11}, {0x20}});

struct SGivenCase {
    const char* name;
    std::uint8_t target;
    bool records; // the ESC's loader takes upd records
    Bytes file;
    EUpdateResult result;
    std::vector<std::string> messages;
};

// Three rows load without a message, and three are refused with one message each. A file's kind
// and the chosen target vary separately, so the same vx text loads on one ESC and is refused by
// the one that takes records.
const SGivenCase CASES[] = {
    {.name = "vx lines",
     .target = TARGET_ESC,
     .records = false,
     .file = BytesOf(VxText(FRAMES, "\n")),
     .result = EUpdateResult::Loaded,
     .messages = {}},
    {.name = "upd records",
     .target = TARGET_ESC,
     .records = true,
     .file = UpdRecords(3, [] { return 0x5A; }),
     .result = EUpdateResult::Loaded,
     .messages = {}},
    {.name = "box image",
     .target = TARGET_BOX,
     .records = false,
     .file = BytesOf(SmallBoxImageHex(29)),
     .result = EUpdateResult::Loaded,
     .messages = {}},
    {.name = "box image with LF for a vx ESC",
     .target = TARGET_ESC,
     .records = false,
     .file = BytesOf(SmallBoxImageHex(BOOTLOADER_SIGNATURE_PAGE, "\n")),
     .result = EUpdateResult::Refused,
     .messages = {"Update Error: Update file format error!"}},
    {.name = "vx lines for a records ESC",
     .target = TARGET_ESC,
     .records = true,
     .file = BytesOf(VxText(FRAMES, "\n")),
     .result = EUpdateResult::Refused,
     .messages = {"Invalid update file!"}},
    {.name = "box image beyond the signature page",
     .target = TARGET_BOX,
     .records = false,
     .file = BytesOf(SmallBoxImageHex(124)),
     .result = EUpdateResult::Refused,
     .messages = {"The device specified by this hex file is not supported by this bootloader!"}},
};

class GivenFileTest : public ::testing::TestWithParam<SGivenCase> { };

// Identifies the device first, then gives the file, selects and runs one worker cycle, after which
// the outcome is read. No file answer is queued on the port, so the bytes can come only from
// GiveFile.
TEST_P(GivenFileTest, IsLoadedFromMemoryWithoutAskingTheWindow)
{
    const SGivenCase& row = GetParam();
    CSessionRig rig(row.records ? RecordEscConfig() : SEmulatedBoxConfig{});
    rig.m_session.SelectTarget(row.target);
    // Stops the test if the link is not identified within 10 cycles, since the checks on the
    // update would then mean nothing.
    ASSERT_TRUE(rig.CycleUntilState(LINK_IDENTIFIED, 10));
    int taken = 0;
    rig.m_session.GiveFile({EFileRead::Read, row.file, 0}, [&] { ++taken; });

    ASSERT_EQ(rig.m_session.Select(), ESelectReason::None);
    rig.m_session.WorkerCycle();

    EXPECT_EQ(rig.m_session.LastOutcome().result, row.result);
    EXPECT_EQ(rig.MessageTexts(), row.messages);
    EXPECT_TRUE(rig.m_port.EventsOf(EPortEvent::ChooseFile).empty()) << "the window was asked for a file";
    // The callback must run exactly once whether the file is loaded or refused.
    EXPECT_EQ(taken, 1);
    // Only the vx row loaded into the ESC was built from FRAMES; the other loaded rows carry
    // different content.
    if (row.result == EUpdateResult::Loaded && row.target == TARGET_ESC && !row.records) {
        EXPECT_EQ(rig.m_box.EscFlash(), FRAMES);
    }
    // A refusal has to come before the device is touched: the ESC is not erased and the box has no
    // page written.
    if (row.result == EUpdateResult::Refused) {
        EXPECT_FALSE(rig.m_box.EscErased());
        EXPECT_TRUE(rig.m_box.WrittenPages().empty());
    }
}

// The file is given for one update: the next asks the window again.
TEST(GivenFile, IsGivenForOneUpdateOnly)
{
    CSessionRig rig;
    rig.m_session.SelectTarget(TARGET_ESC);
    ASSERT_TRUE(rig.CycleUntilState(LINK_IDENTIFIED, 10));
    rig.m_session.GiveFile({EFileRead::Read, BytesOf(VxText(FRAMES, "\n")), 0});
    ASSERT_EQ(rig.m_session.Select(), ESelectReason::None);
    rig.m_session.WorkerCycle();
    ASSERT_EQ(rig.m_session.LastOutcome().result, EUpdateResult::Loaded);

    // Selects again without giving a file. The window has no answer queued, so this update ends as
    // Cancelled.
    ASSERT_EQ(rig.m_session.Select(), ESelectReason::None);
    rig.m_session.WorkerCycle();

    // Counts the whole test, so exactly one question also proves that the first update asked none.
    EXPECT_EQ(rig.m_port.EventsOf(EPortEvent::ChooseFile).size(), 1u);
    EXPECT_EQ(rig.m_session.LastOutcome().result, EUpdateResult::Cancelled);
}

// Google Test finds this overload through the row's namespace and prints the name in failure
// reports; without it the row would appear as a dump of raw bytes.
void PrintTo(const SGivenCase& row, std::ostream* out) { *out << row.name; }

// Google Test wants parameter names to be unique within a suite, so two rows must not end up with
// the same name.
INSTANTIATE_TEST_SUITE_P(Files, GivenFileTest, ::testing::ValuesIn(CASES), SRowName());

} // namespace
} // namespace quarn::test
