// The box firmware update end to end against the emulated box on the virtual
// clock: the frames on the wire from the jump to CMD_DONE, the flash the box
// ends up with, the progress bar, the message boxes and the session fields
// after every kind of failure.

#include "HexFileFixture.h"
#include "RowName.h"
#include "SessionRig.h"

#include "update/BoxUpdate.h"
#include "update/Crc16Kermit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace quarn;
using namespace quarn::test;

namespace {

using Frame = std::vector<std::uint8_t>;

// The closing box of a run that fails after the bootloader was reached: it follows a first box
// that names the reason. File checks and a failed jump show their one message without it.
constexpr char TEXT_FAILED[] = "Failed to Load File Properly\nPlease Check Settings and Try Again";
// This text covers more than a wrong last page: a file with no data and a file with data above
// page 62 are expected to end with it too.
constexpr char TEXT_PAGE_NOT_SUPPORTED[] = "The device specified by this hex file is not supported by this bootloader!";
constexpr char TEXT_DEVICE_CODE[]
    = "The selected hex file has a device code that is not recognized by this bootloader software!";
constexpr char TEXT_LOAD[] = "Error Getting Data From Hex File";
constexpr char TEXT_JUMP[] = "Jump to Bootloader failed!";
// Page 62 has three roles in these tests: it is erased first, it is the last page programmed with
// the device code at offsets 507 to 509, and it takes the validation signature at offsets 510 and
// 511.
constexpr std::uint8_t SIGNATURE_PAGE = 62;

// Page contents that differ from page to page, with the device code at the
// end of the last page and its two last bytes left erased.
std::vector<std::uint8_t> PageBytes(std::uint32_t page, std::uint32_t lastPage)
{
    // The sum is cut to one byte, so i * 7 alone repeats after 256 bytes and both halves of a page
    // would be equal. The term i >> 8 shifts the second half by one: page 10 starts with 130
    // (0x82) and its second half with 131 (0x83). Swapped halves therefore show up in the frame
    // and flash comparisons.
    std::vector<std::uint8_t> bytes(FLASH_PAGE_SIZE);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(page * 13 + i * 7 + (i >> 8));
    // Without these bytes the file would be refused by the device check before a frame is sent.
    // They overwrite the pattern, so a test that compares flash has to build its expected page
    // with the same `lastPage`.
    if (page == lastPage) {
        bytes[507] = 0x83;
        bytes[508] = 0x01;
        bytes[509] = 0x00;
        bytes[510] = 0xFF;
        bytes[511] = 0xFF;
    }
    return bytes;
}

using PageContent = std::vector<std::uint8_t> (*)(std::uint32_t page, std::uint32_t lastPage);

// The text of a HEX file holding `pages`.
std::string HexTextOfPages(const std::vector<std::uint32_t>& pages, PageContent content = PageBytes)
{
    // `pages` must not be empty, because its last entry is read as the page that gets the device
    // code. The order matters for the same reason: {10, 62, 124} puts the code into page 124 and
    // leaves page 62 with the plain pattern.
    CHexFileBuilder builder;
    for (std::uint32_t page : pages)
        builder.Block(page * FLASH_PAGE_SIZE, content(page, pages.back()));
    return builder.End().Text();
}

// Every frame a complete run sends, from the jump on.
std::vector<Frame> SuccessFrames(const std::vector<std::uint32_t>& pages)
{
    // The five opening frames are jump, identify, keys, select page 62 (0x3E) and erase. The
    // signature page is erased before any data is programmed, so a run that breaks off later
    // leaves no valid signature behind. Most opcodes are spelled out as numbers, so a changed
    // command constant shows up as a difference here.
    std::vector<Frame> frames = {
        {CMD_BOX_JUMP.begin(), CMD_BOX_JUMP.end()}, {CMD_IDENTIFY}, {0x06, 0xA5, 0xF1}, {0x01, 0x3E}, {0x02},
    };
    // Four frames go out per page: select, erase and two halves of 2 + 256 bytes. For pages 10, 11
    // and 62 that makes 5 + 3 * 4 + 3 = 20 frames, which is the numbering the failure tables count
    // in. Page 62 is selected and erased a second time when its turn comes.
    for (std::uint32_t page : pages) {
        const std::vector<std::uint8_t> bytes = PageBytes(page, pages.back());
        frames.push_back({0x01, std::uint8_t(page)});
        frames.push_back({0x02});
        for (std::uint8_t half = 0; half < 2; ++half) {
            Frame frame = {0x03, half};
            frame.insert(frame.end(), bytes.begin() + half * 256, bytes.begin() + (half + 1) * 256);
            frames.push_back(frame);
        }
    }
    // The signature goes last of the flash writes, after the pages have been confirmed, then the
    // keys are cleared and CMD_DONE ends the run. Moving the signature forward would let a
    // half-programmed image pass as valid.
    frames.push_back({0x07, VALIDATION_SIGNATURE[0], VALIDATION_SIGNATURE[1]});
    frames.push_back({0x06, 0x00, 0x00});
    frames.push_back({0x05});
    return frames;
}

// Gives the expected traffic of a run that stops early. The count is capped at the number of
// frames, so too large a count returns the whole list and does not read past its end.
std::vector<Frame> FirstFrames(const std::vector<Frame>& frames, std::size_t count)
{
    return {frames.begin(), frames.begin() + std::ptrdiff_t(std::min(count, frames.size()))};
}

class BoxUpdateTest : public CSessionRigTest {
protected:
    // The box is opened here, before the test body runs. A fault or a changed device list set up
    // in a body therefore meets a box that is already connected.
    void SetUp() override
    {
        m_rig.OpenBox();
        m_rig.m_session.SelectTarget(TARGET_BOX);
        m_rig.m_state.SetLinkState(LINK_IDENTIFIED);
    }

    std::string HexFileOfPages(const std::vector<std::uint32_t>& pages, PageContent content = PageBytes)
    {
        return m_rig.m_files.WriteFile("firmware.hex", HexTextOfPages(pages, content));
    }
    // A fault at the `write`th write of the update (the jump is 1).
    void FaultAt(EFault kind, std::uint64_t write, std::uint8_t byte = 0)
    {
        // The fault position is counted from the writes made so far, so this has to be called
        // before RunUpdate. With 0 writes done, write 3 is the keys frame; calls made in a row
        // without traffic between them share the same starting point.
        m_rig.m_box.InjectFault({kind, m_rig.m_box.WriteCount() + write, byte});
    }
    // An empty `path` stands for a file dialog that was cancelled. The write count is noted first,
    // so that UpdateWrites returns the frames of this run alone.
    SOutcome RunUpdate(const std::optional<std::string>& path)
    {
        m_nWritesBefore = m_rig.m_box.WriteCount();
        return m_rig.RunHex(path);
    }
    std::vector<Frame> UpdateWrites() { return m_rig.WritesSince(m_nWritesBefore); }
    // The box update shows its messages without an icon.
    std::vector<std::string> Messages() const
    {
        // EXPECT_EQ is used because a fatal assertion needs a function that returns void. A wrong
        // icon is reported and the texts are still returned for the caller's own comparison.
        for (const SPortEvent& event : m_rig.m_port.EventsOf(EPortEvent::Message))
            EXPECT_EQ(event.icon, EMessageIcon::None);
        return m_rig.MessageTexts();
    }
    // The version field is emptied as the run's last act.
    void ExpectVersionEmptiedLast() const
    {
        const std::vector<SPortEvent> events = m_rig.m_port.Events();
        // Reading the last of no events would be undefined, so the check stops here if there are
        // none. It leaves only this helper: the calling test goes on, already marked as failed.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, EPortEvent::Version);
        EXPECT_EQ(events.back().text, "");
        // Exactly one version event is allowed, so a run that emptied the field early and again at
        // the end would fail here.
        EXPECT_EQ(m_rig.m_port.EventsOf(EPortEvent::Version).size(), 1u);
    }

    std::uint64_t m_nWritesBefore = 0;
};

const std::vector<std::uint32_t> PAGES = {10, 11, 62};

} // namespace

TEST_F(BoxUpdateTest, SuccessfulRunProgramsTheFlaggedPages)
{
    const std::string path = HexFileOfPages(PAGES);
    EXPECT_EQ(RunUpdate(path).update.result, EUpdateResult::Loaded);

    const std::vector<SPortEvent> dialogs = m_rig.m_port.EventsOf(EPortEvent::ChooseFile);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, "Hex Files (*.hex)|*.hex|All Files (*.*)|*.*|");
    EXPECT_EQ(dialogs[0].extra, "hex");
    EXPECT_EQ(m_rig.m_state.HexImage().m_strHexPath, path);

    EXPECT_EQ(UpdateWrites(), SuccessFrames(PAGES));

    const std::vector<std::uint8_t> flash = m_rig.m_box.BoxFlash();
    for (std::uint32_t page : PAGES) {
        SCOPED_TRACE(page);
        // Flash is expected to hold the file's bytes, except that page 62 ends with the signature
        // the bootloader wrote. Comparing it with the file alone would fail on offsets 510 and
        // 511, which the file leaves at 0xFF.
        std::vector<std::uint8_t> expected = PageBytes(page, PAGES.back());
        if (page == SIGNATURE_PAGE)
            std::copy(VALIDATION_SIGNATURE.begin(), VALIDATION_SIGNATURE.end(), expected.begin() + 510);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin() + page * FLASH_PAGE_SIZE));
    }
    EXPECT_TRUE(m_rig.m_box.BoxSignatureValid());
    EXPECT_FALSE(m_rig.m_box.InBootloader()); // CMD_DONE restarted it into the new firmware

    // Position first, then text, for each page; the final text keeps 100.
    std::vector<std::pair<int, std::string>> bar;
    // The percentage follows the page number, not the count of pages done: 10 * 100 / 62 gives 16,
    // 11 * 100 / 62 gives 17 (17.7 cut off) and 62 gives 100. An entry such as {17, "16%"} is the
    // moment when the bar has moved and the text has not.
    for (const SPortEvent& event : m_rig.m_port.EventsOf(EPortEvent::Progress))
        bar.emplace_back(event.code, event.text);
    const std::vector<std::pair<int, std::string>> expectedBar = {{16, ""},
                                                                  {16, "16%"},
                                                                  {17, "16%"},
                                                                  {17, "17%"},
                                                                  {100, "17%"},
                                                                  {100, "100%"},
                                                                  {100, "Successfully Loaded File"}};
    EXPECT_EQ(bar, expectedBar);

    // The events are served once after each page, after its progress.
    std::vector<std::string> order;
    // A progress event is counted only when its text matches its position. That drops the
    // in-between events such as {17, "16%"} and the closing text, leaving one entry per page to
    // set against the served events.
    for (const SPortEvent& event : m_rig.m_port.Events())
        if (event.kind == EPortEvent::ServeEvents)
            order.push_back("serve");
        else if (event.kind == EPortEvent::Progress && event.text == std::to_string(event.code) + "%")
            order.push_back(event.text);
    EXPECT_EQ(order, (std::vector<std::string>{"16%", "serve", "17%", "serve", "100%", "serve"}));

    EXPECT_TRUE(Messages().empty());
    // The flag is 1 after any run that got as far as the identified bootloader, failed runs
    // included. A cancelled dialog, a refused file and a failed jump leave it at 0.
    EXPECT_EQ(m_rig.m_state.RefreshVersion(), 1u);
    ExpectVersionEmptiedLast();
}

TEST_F(BoxUpdateTest, CancelledDialogDoesNothing)
{
    // Set explicitly, so that the 0 expected below shows that the cancelled run left the flag
    // alone.
    m_rig.m_state.SetRefreshVersion(0);
    RunUpdate(std::nullopt);
    EXPECT_TRUE(UpdateWrites().empty());
    EXPECT_TRUE(Messages().empty());
    // A cancelled dialog leaves the version field as it is. This differs from a file that was
    // chosen and refused, where the field is emptied.
    EXPECT_TRUE(m_rig.m_port.EventsOf(EPortEvent::Version).empty());
    EXPECT_EQ(m_rig.m_state.RefreshVersion(), 0u);
    EXPECT_FALSE(m_rig.m_box.InBootloader());
}

namespace {

struct SFileCheckRow {
    const char* name;
    std::optional<std::string> hexText; // none: there is no file at the path
    const char* message;
};

std::string WrongDeviceCodeText()
{
    std::vector<std::uint8_t> page = PageBytes(62, 62);
    // Only the middle byte of the code changes, from 0x01 to 0x02. The page number is still the
    // accepted 62, so the refusal can come from nothing but the device code.
    page[508] = 0x02;
    return CHexFileBuilder().Block(62 * FLASH_PAGE_SIZE, page).End().Text();
}

// Page 10 starts at 10 * 512 = 0x1400, so 0x13FF is the last address below the area a file may
// fill. The record with 0x01 at 0x1400 sums to 0x01 + 0x14 + 0x00 + 0x00 + 0x01 = 0x16 and would
// need the checksum 0xEA, not 0x00. A file with just an end record reads without error, so it
// fails at the page check with that check's message. The row for page 61 carries a good device
// code in that page, which leaves the page number as the reason.
const SFileCheckRow FILE_CHECKS[] = {
    {.name = "missing file", .hexText = std::nullopt, .message = TEXT_LOAD},
    {.name = "bootloader address",
     .hexText = CHexFileBuilder().Data(0x13FF, {0x00}).End().Text(),
     .message = TEXT_LOAD},
    {.name = "wrong checksum",
     .hexText = CHexFileBuilder().Data(0x1400, {0x01}, 0x00).End().Text(),
     .message = TEXT_LOAD},
    {.name = "no end record",
     .hexText = CHexFileBuilder().Block(0x1400, PageBytes(10, 62)).Text(),
     .message = TEXT_LOAD},
    {.name = "no data", .hexText = CHexFileBuilder().End().Text(), .message = TEXT_PAGE_NOT_SUPPORTED},
    {.name = "last page 61", .hexText = HexTextOfPages({10, 61}), .message = TEXT_PAGE_NOT_SUPPORTED},
    {.name = "device code 0x83 0x02 0x00", .hexText = WrongDeviceCodeText(), .message = TEXT_DEVICE_CODE},
};

class BoxFileCheckTest : public BoxUpdateTest, public ::testing::WithParamInterface<SFileCheckRow> { };

} // namespace

TEST_P(BoxFileCheckTest, FailureSendsNothing)
{
    const SFileCheckRow& c = GetParam();
    m_rig.m_state.SetRefreshVersion(0);
    // A row without text gets a path at which no file was written, so the load itself fails. The
    // other rows write their text to a real file first.
    RunUpdate(c.hexText ? m_rig.m_files.WriteFile("firmware.hex", *c.hexText) : m_rig.m_files.PathOf("missing.hex"));
    // One message and no closing text: these failures come before the jump, when nothing has been
    // done to the box.
    EXPECT_EQ(Messages(), (std::vector<std::string>{c.message}));
    EXPECT_TRUE(UpdateWrites().empty());
    EXPECT_FALSE(m_rig.m_box.InBootloader());
    EXPECT_EQ(m_rig.m_state.RefreshVersion(), 0u);
    ExpectVersionEmptiedLast();
}

INSTANTIATE_TEST_SUITE_P(FileAndDeviceChecks, BoxFileCheckTest, ::testing::ValuesIn(FILE_CHECKS), SRowName());

namespace {

// Once the box took the jump command it has left its application, even when
// its bootloader is not identified within the retries: it may be found in
// its bootloader later, and the message tells the way back.
struct SJumpFailure {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. It is called in the
    // test body, after SetUp has opened the box.
    void (*setup)(CEmulatedBox& box);
    // Decides two expectations: the result FailedMayHaveChanged instead of FailedUnchanged, and
    // the way back added to the message. A jump that was written short counts as not taken.
    bool jumpTaken = false;
};

const SJumpFailure JUMP_FAILURES[] = {
    {.name = "jump cannot be written",
     .setup =
         [](CEmulatedBox& box) {
             // The write number is given as it stands, without adding WriteCount as FaultAt does.
             // It means the jump because opening the box writes nothing: the test also finds the
             // jump as the first frame of the whole transcript.
             box.InjectFault({EFault::WriteError, 1});
         }},
    {.name = "box unplugged by the jump",
     .setup =
         [](CEmulatedBox& box) {
             box.InjectFault({EFault::Unplug, 1});
         }},
    {.name = "box away longer than 30 attempts",
     .setup = [](CEmulatedBox& box) { box.Config().restartMs = 4000; },
     .jumpTaken = true},
    {.name = "an unknown bootloader answers",
     .setup = [](CEmulatedBox& box) { box.Config().identifyReply[1] = 0x0D; },
     .jumpTaken = true},
    {.name = "jump written short",
     .setup =
         [](CEmulatedBox& box) {
             box.InjectFault({EFault::ShortWrite, 1});
         }},
    {.name = "bootloader cannot be opened",
     .setup =
         [](CEmulatedBox& box) {
             // The device list now holds a box that is present but refuses to be opened. The
             // connection made in SetUp still carries the jump, so the jump is taken and the
             // failure comes when the bootloader is to be opened.
             SEmulatedDevice self;
             self.isBox = true;
             self.failOpen = true;
             box.SetDevices({self});
         },
     .jumpTaken = true},
};

class BoxUpdateJump : public BoxUpdateTest, public ::testing::WithParamInterface<SJumpFailure> { };

} // namespace

// The box does not come back as its bootloader: no page frame is sent.
TEST_P(BoxUpdateJump, FailedJumpSendsNoPageFrame)
{
    GetParam().setup(m_rig.m_box);
    m_rig.m_state.SetRefreshVersion(0);
    // Given in every row, so that the rows with an untaken jump also prove that the hint is left
    // out when the box never left its application.
    m_rig.m_port.m_strWayBack = "To load it again: REPAIR MODE.";
    const SOutcome outcome = RunUpdate(HexFileOfPages(PAGES));

    const bool taken = GetParam().jumpTaken;
    EXPECT_EQ(outcome.update.result, taken ? EUpdateResult::FailedMayHaveChanged : EUpdateResult::FailedUnchanged);
    // The outcome carries the bare reason even when the jump was taken; the way back is added to
    // the displayed message alone.
    EXPECT_EQ(outcome.update.text, TEXT_JUMP);
    EXPECT_EQ(
        m_rig.MessageTexts(),
        (std::vector<std::string>{taken ? std::string(TEXT_JUMP) + "\nTo load it again: REPAIR MODE." : TEXT_JUMP}));
    const std::vector<Frame> writes = m_rig.m_box.Transcript();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front(), Frame(CMD_BOX_JUMP.begin(), CMD_BOX_JUMP.end()));
    // After the jump there may be identify retries and nothing else. Where the jump itself failed
    // there may be no further frame, and the loop then has nothing to check. A frame whose write
    // failed is in the transcript too, which is why it is never empty.
    for (std::size_t i = 1; i < writes.size(); ++i)
        EXPECT_EQ(writes[i], Frame{CMD_IDENTIFY});
    EXPECT_EQ(m_rig.m_state.RefreshVersion(), 0u);
    EXPECT_EQ(m_rig.m_port.VersionText(), "");
    EXPECT_EQ(m_rig.m_port.Events().back().kind, EPortEvent::Version);
}

INSTANTIATE_TEST_SUITE_P(Failures, BoxUpdateJump, ::testing::ValuesIn(JUMP_FAILURES), SRowName());

TEST_F(BoxUpdateTest, DataAbovePageNIsRefusedBeforeTheBoxIsTouched)
{
    // Page 62 is present, so the refusal comes from the data in page 124. Such a file is turned
    // down as a whole, not cut off at page 62.
    RunUpdate(HexFileOfPages({10, 62, 124}));
    EXPECT_EQ(Messages(), (std::vector<std::string>{TEXT_PAGE_NOT_SUPPORTED}));
    EXPECT_TRUE(UpdateWrites().empty());
    EXPECT_FALSE(m_rig.m_box.InBootloader());
    EXPECT_EQ(m_rig.m_state.RefreshVersion(), 0u);
    EXPECT_TRUE(m_rig.m_port.EventsOf(EPortEvent::Progress).empty());
    ExpectVersionEmptiedLast();
}

namespace {

constexpr char TEXT_KEYS[] = "Error setting Flash key codes";
constexpr char TEXT_ERASE[] = "Error erasing Validation Signature page";
constexpr char TEXT_SIGNATURE[] = "Error writing Validation Signature";
constexpr char TEXT_CLEAR[] = "Error clearing Flash key codes";
constexpr char TEXT_PAGE_10[] = "Error Writing Page 10";

struct SFailureRow {
    const char* name;
    EFault fault;
    std::uint64_t write;
    // Used with EFault::ReplyByte as the answer the box gives in place of its own; the rows with
    // other faults leave it at 0.
    std::uint8_t byte = 0;
    const char* reason;
    // Counts the frame at which the fault occurs, even if its write failed. It equals `write` in
    // every row but one: when the query fails after half 0 of page 10 (write 8), half 1 is still
    // sent, and the page is reported as failed after write 9.
    std::size_t writes; // the box receives nothing after these
    // The text left by the last page that was confirmed: empty while page 10 is in work, "16%"
    // during page 11, "17%" during page 62 and "100%" from the signature on.
    const char* barText = "";
    // Whether the run got as far as erasing the signature page, after which
    // the box may not start until it is loaded again.
    bool flashTouched = true;
};

// Write numbers of the run over pages 10, 11, 62: 1 jump, 2 identify,
// 3 keys, 4-5 select and erase page 62, 6-9 page 10 (select, erase, half 0,
// half 1), 10-13 page 11, 14-17 page 62, 18 signature, 19 key clearing,
// 20 CMD_DONE.
const SFailureRow FAILURES[] = {
    {.name = "keys refused",
     .fault = EFault::ReplyByte,
     .write = 3,
     .byte = 0x01,
     .reason = TEXT_KEYS,
     .writes = 3,
     .flashTouched = false},
    {.name = "keys not written",
     .fault = EFault::WriteError,
     .write = 3,
     .reason = TEXT_KEYS,
     .writes = 3,
     .flashTouched = false},
    {.name = "query fails after the keys",
     .fault = EFault::QueryError,
     .write = 3,
     .reason = TEXT_KEYS,
     .writes = 3,
     .flashTouched = false},
    {.name = "keys acknowledgement not read",
     .fault = EFault::ShortRead,
     .write = 3,
     .reason = TEXT_KEYS,
     .writes = 3,
     .flashTouched = false},
    {.name = "signature page not selected",
     .fault = EFault::ReplyByte,
     .write = 4,
     .byte = 0x01,
     .reason = TEXT_ERASE,
     .writes = 4},
    {.name = "signature page not erased",
     .fault = EFault::ReplyByte,
     .write = 5,
     .byte = 0x01,
     .reason = TEXT_ERASE,
     .writes = 5},
    {.name = "erase not written", .fault = EFault::WriteError, .write = 5, .reason = TEXT_ERASE, .writes = 5},
    {.name = "query fails after the erase", .fault = EFault::QueryError, .write = 5, .reason = TEXT_ERASE, .writes = 5},
    {.name = "page 10 not selected",
     .fault = EFault::ReplyByte,
     .write = 6,
     .byte = 0x01,
     .reason = TEXT_PAGE_10,
     .writes = 6},
    {.name = "page 10 not erased",
     .fault = EFault::ReplyByte,
     .write = 7,
     .byte = 0x01,
     .reason = TEXT_PAGE_10,
     .writes = 7},
    {.name = "page 10 half 0 refused",
     .fault = EFault::ReplyByte,
     .write = 8,
     .byte = 0x01,
     .reason = TEXT_PAGE_10,
     .writes = 8},
    {.name = "page 10 half 0 not written",
     .fault = EFault::WriteError,
     .write = 8,
     .reason = TEXT_PAGE_10,
     .writes = 8},
    {.name = "page 10 half 0 short read", .fault = EFault::ShortRead, .write = 8, .reason = TEXT_PAGE_10, .writes = 8},
    {.name = "page 10 query fails in half 0: half 1 still sent",
     .fault = EFault::QueryError,
     .write = 8,
     .reason = TEXT_PAGE_10,
     .writes = 9},
    {.name = "page 10 half 1 refused",
     .fault = EFault::ReplyByte,
     .write = 9,
     .byte = 0x02,
     .reason = TEXT_PAGE_10,
     .writes = 9},
    {.name = "page 11 query fails in half 1",
     .fault = EFault::QueryError,
     .write = 13,
     .reason = "Error Writing Page 11",
     .writes = 13,
     .barText = "16%"},
    {.name = "page 10 CRC differs",
     .fault = EFault::CorruptCrc,
     .write = 9,
     .reason = "CRC Mismatch on Page 10",
     .writes = 9},
    {.name = "page 11 CRC differs",
     .fault = EFault::CorruptCrc,
     .write = 13,
     .reason = "CRC Mismatch on Page 11",
     .writes = 13,
     .barText = "16%"},
    {.name = "page 62 CRC never arrives",
     .fault = EFault::NoReply,
     .write = 17,
     .reason = "CRC Mismatch on Page 62",
     .writes = 17,
     .barText = "17%"},
    {.name = "signature never acknowledged",
     .fault = EFault::NoReply,
     .write = 18,
     .reason = TEXT_SIGNATURE,
     .writes = 18,
     .barText = "100%"},
    {.name = "signature refused with 0x03",
     .fault = EFault::ReplyByte,
     .write = 18,
     .byte = 0x03,
     .reason = TEXT_SIGNATURE,
     .writes = 18,
     .barText = "100%"},
    {.name = "signature not written",
     .fault = EFault::WriteError,
     .write = 18,
     .reason = TEXT_SIGNATURE,
     .writes = 18,
     .barText = "100%"},
    {.name = "box unplugged at the signature",
     .fault = EFault::Unplug,
     .write = 18,
     .reason = TEXT_SIGNATURE,
     .writes = 18,
     .barText = "100%"},
    {.name = "query fails after the signature",
     .fault = EFault::QueryError,
     .write = 18,
     .reason = TEXT_SIGNATURE,
     .writes = 18,
     .barText = "100%"},
    {.name = "signature acknowledgement not read",
     .fault = EFault::ShortRead,
     .write = 18,
     .reason = TEXT_SIGNATURE,
     .writes = 18,
     .barText = "100%"},
    {.name = "key clearing refused",
     .fault = EFault::ReplyByte,
     .write = 19,
     .byte = 0x01,
     .reason = TEXT_CLEAR,
     .writes = 19,
     .barText = "100%"},
    {.name = "key clearing not written",
     .fault = EFault::WriteError,
     .write = 19,
     .reason = TEXT_CLEAR,
     .writes = 19,
     .barText = "100%"},
};

class BoxUpdateFailure : public BoxUpdateTest, public ::testing::WithParamInterface<SFailureRow> { };

} // namespace

TEST_P(BoxUpdateFailure, StopsWithItsReasonAndSendsNothingMore)
{
    const SFailureRow& c = GetParam();
    // Has to come before RunUpdate, since the fault is placed relative to the writes made up to
    // now.
    FaultAt(c.fault, c.write, c.byte);
    const SOutcome outcome = RunUpdate(HexFileOfPages(PAGES));

    // The two results part at write 4. A failure at the keys (write 3) leaves the flash unchanged,
    // while one at selecting the signature page already counts as a possible change, even though
    // the erase has not been sent.
    EXPECT_EQ(outcome.update.result,
              c.flashTouched ? EUpdateResult::FailedMayHaveChanged : EUpdateResult::FailedUnchanged);
    EXPECT_EQ(outcome.update.text, c.reason);
    // Only after the signature was taken is the box worth asking again, and
    // what was found of it is told; a box pulled out once its flash may have
    // changed is to be plugged in again first.
    const bool askedAgain = c.write == 19;
    EXPECT_EQ(m_rig.m_gate.m_nRestarts, askedAgain ? 1 : 0);
    std::string closing = TEXT_FAILED;
    if (askedAgain)
        closing += "\nThe programming box did not answer when it was asked again after its restart.";
    if (c.fault == EFault::Unplug && c.flashTouched)
        closing += "\nThe programming box is no longer connected: plug it in again.";
    EXPECT_EQ(m_rig.MessageTexts(), (std::vector<std::string>{c.reason, closing}));
    // The frames must match the start of a successful run byte for byte. This catches an extra
    // frame after the failure, such as a key clearing or CMD_DONE, as well as a wrong one before
    // it.
    EXPECT_EQ(UpdateWrites(), FirstFrames(SuccessFrames(PAGES), c.writes));
    EXPECT_EQ(m_rig.m_port.ProgressText(), c.barText);
    // The flag is 1 even in the rows that left the flash unchanged, because the box had already
    // gone over to its bootloader.
    EXPECT_EQ(m_rig.m_state.RefreshVersion(), 1u);
    EXPECT_EQ(m_rig.m_port.Events().back().kind, EPortEvent::Version);
    EXPECT_EQ(m_rig.m_port.VersionText(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, BoxUpdateFailure, ::testing::ValuesIn(FAILURES), SRowName());

// The image and its signature were taken, the key clearing was not
// confirmed, and the box starts its new application after its restart: that
// is told, and the run counts as loaded.
TEST_F(BoxUpdateTest, KeyClearingLostButTheBoxStartsAgain)
{
    FaultAt(EFault::WriteError, 19);
    // This version is what separates the test from the row "key clearing not written", which has
    // the same fault. There the gate has no version to report and the run fails; here the reported
    // version turns the result into Loaded.
    m_rig.m_gate.m_strRestartedVersion = "EE460139";
    const SOutcome outcome = RunUpdate(HexFileOfPages(PAGES));

    EXPECT_EQ(m_rig.m_gate.m_nRestarts, 1);
    EXPECT_EQ(outcome.update.result, EUpdateResult::Loaded);
    // A single message is expected: the reason and the good news share one box, and the closing
    // failure text is absent.
    EXPECT_EQ(m_rig.MessageTexts(),
              (std::vector<std::string>{std::string(TEXT_CLEAR)
                                        + "\nThe programming box started again with firmware "
                                          "version EE460139: the image and its signature were "
                                          "taken."}));
    EXPECT_EQ(m_rig.m_port.ProgressText(), "Successfully Loaded File");
    // The version found after the restart is told in the message only; the field itself is still
    // emptied as after any other run.
    EXPECT_EQ(m_rig.m_port.VersionText(), "");
}

namespace {

struct SSilentWrite {
    const char* name;
    std::uint64_t write;
};

// These are frames whose answer is a mere acknowledgement. The second halves (writes 9, 13 and 17)
// are missing because the page CRC is awaited there, and the signature (write 18) because its
// silence is an error; the failure table holds those cases.
const SSilentWrite SILENT_WRITES[] = {
    {.name = "keys", .write = 3},           {.name = "signature page erase", .write = 5},
    {.name = "page 10 half 0", .write = 8}, {.name = "page 11 select", .write = 10},
    {.name = "key clearing", .write = 19},
};

class BoxUpdateSilence : public BoxUpdateTest, public ::testing::WithParamInterface<SSilentWrite> { };

} // namespace

// A box that stays silent is taken as agreeing; the run completes.
TEST_P(BoxUpdateSilence, MissingAcknowledgementIsNoError)
{
    FaultAt(EFault::NoReply, GetParam().write);
    RunUpdate(HexFileOfPages(PAGES));
    EXPECT_TRUE(m_rig.m_port.EventsOf(EPortEvent::Message).empty());
    // All 20 frames must go out, the silent one once: a missing answer causes neither a repeat nor
    // an early end.
    EXPECT_EQ(UpdateWrites(), SuccessFrames(PAGES));
    EXPECT_EQ(m_rig.m_port.ProgressText(), "Successfully Loaded File");
    EXPECT_TRUE(m_rig.m_box.BoxSignatureValid());
}

INSTANTIATE_TEST_SUITE_P(Acknowledgements, BoxUpdateSilence, ::testing::ValuesIn(SILENT_WRITES), SRowName());

namespace {

std::vector<std::uint8_t> ZeroFirstPage(std::uint32_t page, std::uint32_t lastPage)
{
    // Only page 10 is zeroed. Page 62 keeps its device code, so the file passes the checks and the
    // run gets as far as the first page.
    return page == 10 ? std::vector<std::uint8_t>(FLASH_PAGE_SIZE, 0x00) : PageBytes(page, lastPage);
}

struct SSilentBoxRow {
    const char* name;
    PageContent content;
};

const SSilentBoxRow SILENT_BOX_FILES[] = {
    {.name = "page 10 with data", .content = PageBytes},
    {.name = "page 10 all zero", .content = ZeroFirstPage},
};

class BoxUpdateSilentBox : public BoxUpdateTest, public ::testing::WithParamInterface<SSilentBoxRow> { };

} // namespace

// With no answer at all, no page is confirmed: not even one whose CRC
// would be 0, where a missing CRC and a computed one would look alike.
TEST_P(BoxUpdateSilentBox, SilentBoxFailsTheFirstPage)
{
    // The zero page is of use only if its CRC really is 0, the value a missing answer could be
    // mistaken for. Should the CRC routine start from another value, this stops the test before it
    // passes for the wrong reason.
    ASSERT_EQ(Crc16Kermit(std::vector<std::uint8_t>(FLASH_PAGE_SIZE, 0).data(), FLASH_PAGE_SIZE), 0);
    // The loop makes no writes, so the faults land on writes 3 to 20 exactly. Jump and identify (1
    // and 2) are still answered, since otherwise the run would end as a failed jump.
    for (std::uint64_t write = 3; write <= 20; ++write)
        FaultAt(EFault::NoReply, write);
    RunUpdate(HexFileOfPages(PAGES, GetParam().content));
    EXPECT_EQ(m_rig.MessageTexts(), (std::vector<std::string>{"CRC Mismatch on Page 10", TEXT_FAILED}));
    // The nine are jump, identify, keys, two for erasing the signature page and four for page 10.
    // Silence is accepted for the first eight's acknowledgements where it occurs, and the missing
    // CRC after the ninth ends the run.
    EXPECT_EQ(UpdateWrites().size(), 9u); // up to page 10's second half
    EXPECT_EQ(m_rig.m_state.RefreshVersion(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Files, BoxUpdateSilentBox, ::testing::ValuesIn(SILENT_BOX_FILES), SRowName());

TEST_F(BoxUpdateTest, CrcMismatchOnPage20StopsTheRun)
{
    const std::vector<std::uint32_t> pages = {10, 20, 30, 62};
    // Five opening frames and four for page 10 make 9, so page 20 takes writes 10 to 13 and its
    // second half is the 13th.
    FaultAt(EFault::CorruptCrc, 13); // page 20's second half
    RunUpdate(HexFileOfPages(pages));
    EXPECT_EQ(Messages(), (std::vector<std::string>{"CRC Mismatch on Page 20", TEXT_FAILED}));
    const std::vector<Frame> writes = UpdateWrites();
    EXPECT_EQ(writes, FirstFrames(SuccessFrames(pages), 13));
    // A failed run does not send the frame that clears the keys. The comparison above implies this
    // already; the check states it as a rule of its own.
    EXPECT_TRUE(std::none_of(writes.begin(), writes.end(), [](const Frame& f) {
        return f == Frame{0x06, 0x00, 0x00};
    }));
    // Page 10 was the last page confirmed, hence 16. Page 20 would have shown 20 * 100 / 62 = 32,
    // so progress moves only once a page's CRC has matched.
    EXPECT_EQ(m_rig.m_port.ProgressText(), "16%");
    EXPECT_EQ(m_rig.m_port.ProgressPos(), 16);
    EXPECT_FALSE(m_rig.m_box.BoxSignatureValid()); // erased first, never written
}

// Called on its own, ProgramFlash stops at the signature page even when the
// image flags pages beyond it.
TEST(BoxProgramFlash, PagesAboveTheSignaturePageAreNeverSent)
{
    SEmulatedBoxConfig config;
    config.startInBootloader = true;
    CSessionRig rig(config);
    rig.OpenBox();
    // ProgramFlash contains no jump, so the box starts in its bootloader and has to be identified
    // first. If that fails there is nothing worth testing, hence the fatal assertion.
    ASSERT_TRUE(rig.m_session.Link().IdentifyBootloader());
    // The image is filled in directly, past the file checks, which would refuse data above page
    // 62. Both the page flag and the bytes are set, and Clear first removes whatever the image
    // held before.
    CHexImage& image = rig.m_state.HexImage();
    image.Clear();
    for (std::uint32_t page : {12u, 62u, 63u, 124u, 125u}) {
        image.m_pageUsed[page] = 1;
        const std::vector<std::uint8_t> bytes = PageBytes(page, 62);
        std::copy(bytes.begin(), bytes.end(), image.m_image.begin() + page * FLASH_PAGE_SIZE);
    }
    EXPECT_TRUE(CBoxUpdate(rig.m_session.UpdateContext()).ProgramFlash());
    std::vector<std::uint8_t> selected;
    for (const Frame& frame : rig.m_box.Transcript())
        if (frame.size() == 2 && frame[0] == CMD_SET_PAGE)
            selected.push_back(frame[1]);
    // The first 62 is the erase of the signature page, then come 12 and 62 as data pages. Pages
    // 63, 124 and 125 are flagged but never selected.
    EXPECT_EQ(selected, (std::vector<std::uint8_t>{62, 12, 62}));
    EXPECT_TRUE(rig.m_port.EventsOf(EPortEvent::Message).empty());
    // The text stays at the percentage of page 62. "Successfully Loaded File" belongs to the
    // complete run and is not set by ProgramFlash.
    EXPECT_EQ(rig.m_port.ProgressText(), "100%");
}
