// The box firmware update end to end against the emulated box on the virtual
// clock: the frames on the wire from the jump to CMD_DONE, the flash the box
// ends up with, the progress bar, the message boxes and the session fields
// after every kind of failure.

#include "HexFileFixture.h"

#include "emulator/EmulatedBox.h"
#include "emulator/ScriptedWindowPort.h"
#include "monitor/Session.h"
#include "update/BoxUpdate.h"
#include "update/Crc16Kermit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace quarn;
using quarn::test::CHexFileBuilder;

namespace {

using Frame = std::vector<std::uint8_t>;

constexpr char TEXT_FAILED[] = "Failed to Load File Properly\nPlease Check Settings and Try Again";
constexpr char TEXT_PAGE_NOT_SUPPORTED[] = "The device specified by this hex file is not supported by this bootloader!";
constexpr char TEXT_DEVICE_CODE[] =
    "The selected hex file has a device code that is not recognized by this bootloader software!";
constexpr char TEXT_LOAD[] = "Error Getting Data From Hex File";
constexpr char TEXT_JUMP[] = "Jump to Bootloader failed!";
constexpr std::uint8_t SIGNATURE_PAGE = 62;

// Page contents that differ from page to page, with the device code at the
// end of the last page and its two last bytes left erased.
std::vector<std::uint8_t> PageBytes(std::uint32_t page, std::uint32_t lastPage)
{
    std::vector<std::uint8_t> bytes(FLASH_PAGE_SIZE);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(page * 13 + i * 7 + (i >> 8));
    if (page == lastPage) {
        bytes[507] = 0x83;
        bytes[508] = 0x01;
        bytes[509] = 0x00;
        bytes[510] = 0xFF;
        bytes[511] = 0xFF;
    }
    return bytes;
}

std::string HexFileOfPages(const std::vector<std::uint32_t>& pages,
                           std::vector<std::uint8_t> (*content)(std::uint32_t, std::uint32_t) = PageBytes)
{
    CHexFileBuilder builder;
    for (std::uint32_t page : pages)
        builder.Block(page * FLASH_PAGE_SIZE, content(page, pages.back()));
    return builder.End().Write();
}

// Every frame a complete run sends, from the jump on.
std::vector<Frame> SuccessFrames(const std::vector<std::uint32_t>& pages)
{
    std::vector<Frame> frames = {
        {CMD_BOX_JUMP.begin(), CMD_BOX_JUMP.end()},
        {CMD_IDENTIFY},
        {0x06, 0xA5, 0xF1},
        {0x01, 0x3E},
        {0x02},
    };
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
    frames.push_back({0x07, VALIDATION_SIGNATURE[0], VALIDATION_SIGNATURE[1]});
    frames.push_back({0x06, 0x00, 0x00});
    frames.push_back({0x05});
    return frames;
}

std::vector<Frame> FirstFrames(const std::vector<Frame>& frames, std::size_t count)
{
    return {frames.begin(), frames.begin() + std::ptrdiff_t(std::min(count, frames.size()))};
}

class BoxUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_session.Link().OpenBox());
        m_session.m_nTarget = TARGET_BOX;
        m_session.m_nLinkState = LINK_IDENTIFIED;
    }

    // A fault at the `write`th write of the update (the jump is 1).
    void FaultAt(EFault kind, std::uint64_t write, std::uint8_t byte = 0)
    {
        m_box.InjectFault({kind, m_box.WriteCount() + write, byte});
    }
    void RunUpdate(const std::optional<std::string>& path)
    {
        m_port.QueueFileAnswer(path);
        m_nWritesBefore = m_box.WriteCount();
        CBoxUpdate(m_session.UpdateContext()).UpdateFromHexFile();
    }
    std::vector<Frame> UpdateWrites()
    {
        const std::vector<Frame> transcript = m_box.Transcript();
        return {transcript.begin() + std::ptrdiff_t(m_nWritesBefore), transcript.end()};
    }
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> texts;
        for (const SPortEvent& event : m_port.EventsOf(EPortEvent::Message)) {
            EXPECT_EQ(event.icon, EMessageIcon::None);
            texts.push_back(event.text);
        }
        return texts;
    }
    // The version field is emptied as the run's last act.
    void ExpectVersionEmptiedLast() const
    {
        const std::vector<SPortEvent> events = m_port.Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, EPortEvent::Version);
        EXPECT_EQ(events.back().text, "");
        EXPECT_EQ(m_port.EventsOf(EPortEvent::Version).size(), 1u);
    }

    CVirtualClock m_clock;
    CEmulatedBox m_box{m_clock};
    CScriptedWindowPort m_port;
    CSession m_session{m_box, m_clock, m_port};
    std::uint64_t m_nWritesBefore = 0;
};

const std::vector<std::uint32_t> PAGES = {10, 11, 62};

} // namespace

TEST_F(BoxUpdateTest, SuccessfulRunProgramsTheFlaggedPages)
{
    const std::string path = HexFileOfPages(PAGES);
    m_port.QueueFileAnswer(path);
    m_session.RunUpdate();

    const std::vector<SPortEvent> dialogs = m_port.EventsOf(EPortEvent::ChooseFile);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, "Hex Files (*.hex)|*.hex|All Files (*.*)|*.*|");
    EXPECT_EQ(dialogs[0].extra, "hex");
    EXPECT_EQ(m_session.m_hexImage.m_strHexPath, path);

    EXPECT_EQ(UpdateWrites(), SuccessFrames(PAGES));

    const std::vector<std::uint8_t> flash = m_box.BoxFlash();
    for (std::uint32_t page : PAGES) {
        SCOPED_TRACE(page);
        std::vector<std::uint8_t> expected = PageBytes(page, PAGES.back());
        if (page == SIGNATURE_PAGE)
            std::copy(VALIDATION_SIGNATURE.begin(), VALIDATION_SIGNATURE.end(), expected.begin() + 510);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin() + page * FLASH_PAGE_SIZE));
    }
    EXPECT_TRUE(m_box.BoxSignatureValid());
    EXPECT_FALSE(m_box.InBootloader()); // CMD_DONE restarted it into the new firmware

    // Position first, then text, for each page; the final text keeps 100.
    std::vector<std::pair<int, std::string>> bar;
    for (const SPortEvent& event : m_port.EventsOf(EPortEvent::Progress))
        bar.emplace_back(event.code, event.text);
    const std::vector<std::pair<int, std::string>> expectedBar = {
        {16, ""}, {16, "16%"}, {17, "16%"}, {17, "17%"}, {100, "17%"}, {100, "100%"},
        {100, "Successfully Loaded File"}};
    EXPECT_EQ(bar, expectedBar);

    // The events are served once after each page, after its progress.
    std::vector<std::string> order;
    for (const SPortEvent& event : m_port.Events())
        if (event.kind == EPortEvent::ServeEvents)
            order.push_back("serve");
        else if (event.kind == EPortEvent::Progress && event.text == std::to_string(event.code) + "%")
            order.push_back(event.text);
    EXPECT_EQ(order, (std::vector<std::string>{"16%", "serve", "17%", "serve", "100%", "serve"}));

    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(m_session.m_bRefreshVersion, 1u);
    ExpectVersionEmptiedLast();
}

TEST_F(BoxUpdateTest, CancelledDialogDoesNothing)
{
    m_session.m_bRefreshVersion = 0;
    RunUpdate(std::nullopt);
    EXPECT_TRUE(UpdateWrites().empty());
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(m_port.EventsOf(EPortEvent::Version).empty());
    EXPECT_EQ(m_session.m_bRefreshVersion, 0u);
    EXPECT_FALSE(m_box.InBootloader());
}

TEST_F(BoxUpdateTest, FileAndDeviceCheckFailuresSendNothing)
{
    struct SCase {
        const char* name;
        std::string path;
        const char* message;
    };
    const std::string bootloaderPage = CHexFileBuilder().Data(0x13FF, {0x00}).End().Write();
    std::vector<std::uint8_t> wrongCode = PageBytes(62, 62);
    wrongCode[508] = 0x02;
    const SCase cases[] = {
        {"missing file", ::testing::TempDir() + "quarn-missing.hex", TEXT_LOAD},
        {"bootloader address", bootloaderPage, TEXT_LOAD},
        {"wrong checksum", CHexFileBuilder().Data(0x1400, {0x01}, 0x00).End().Write(), TEXT_LOAD},
        {"no end record", CHexFileBuilder().Block(0x1400, PageBytes(10, 62)).Write(), TEXT_LOAD},
        {"no data", CHexFileBuilder().End().Write(), TEXT_PAGE_NOT_SUPPORTED},
        {"last page 61", HexFileOfPages({10, 61}), TEXT_PAGE_NOT_SUPPORTED},
        {"device code 0x83 0x02 0x00", CHexFileBuilder().Block(62 * 512, wrongCode).End().Write(), TEXT_DEVICE_CODE},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_port.ClearEvents();
        m_session.m_bRefreshVersion = 0;
        RunUpdate(c.path);
        EXPECT_EQ(Messages(), (std::vector<std::string>{c.message}));
        EXPECT_TRUE(UpdateWrites().empty());
        EXPECT_FALSE(m_box.InBootloader());
        EXPECT_EQ(m_session.m_bRefreshVersion, 0u);
        ExpectVersionEmptiedLast();
    }
}

// The box does not come back as its bootloader: no page frame is sent.
TEST(BoxUpdateJump, FailedJumpSendsNoPageFrame)
{
    struct SCase {
        const char* name;
        std::function<void(CEmulatedBox&)> setup;
    };
    const SCase cases[] = {
        {"jump cannot be written", [](CEmulatedBox& box) { box.InjectFault({EFault::WriteError, 1}); }},
        {"box unplugged by the jump", [](CEmulatedBox& box) { box.InjectFault({EFault::Unplug, 1}); }},
        {"box away longer than 30 attempts", [](CEmulatedBox& box) { box.Config().restartMs = 4000; }},
        {"an unknown bootloader answers", [](CEmulatedBox& box) { box.Config().identifyReply[1] = 0x0D; }},
        {"jump written short", [](CEmulatedBox& box) { box.InjectFault({EFault::ShortWrite, 1}); }},
        {"bootloader cannot be opened",
         [](CEmulatedBox& box) {
             SEmulatedDevice self;
             self.isBox = true;
             self.failOpen = true;
             box.SetDevices({self});
         }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CVirtualClock clock;
        CEmulatedBox box(clock);
        CScriptedWindowPort port;
        CSession session(box, clock, port);
        ASSERT_TRUE(session.Link().OpenBox());
        c.setup(box);
        session.m_bRefreshVersion = 0;
        port.QueueFileAnswer(HexFileOfPages(PAGES));
        CBoxUpdate(session.UpdateContext()).UpdateFromHexFile();

        std::vector<std::string> messages;
        for (const SPortEvent& event : port.EventsOf(EPortEvent::Message))
            messages.push_back(event.text);
        EXPECT_EQ(messages, (std::vector<std::string>{TEXT_JUMP}));
        const std::vector<Frame> writes = box.Transcript();
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.front(), Frame(CMD_BOX_JUMP.begin(), CMD_BOX_JUMP.end()));
        for (std::size_t i = 1; i < writes.size(); ++i)
            EXPECT_EQ(writes[i], Frame{CMD_IDENTIFY});
        EXPECT_EQ(session.m_bRefreshVersion, 0u);
        EXPECT_EQ(port.VersionText(), "");
        EXPECT_EQ(port.Events().back().kind, EPortEvent::Version);
    }
}

TEST_F(BoxUpdateTest, DataAbovePageNIsRefusedBeforeTheBoxIsTouched)
{
    RunUpdate(HexFileOfPages({10, 62, 124}));
    EXPECT_EQ(Messages(), (std::vector<std::string>{TEXT_PAGE_NOT_SUPPORTED}));
    EXPECT_TRUE(UpdateWrites().empty());
    EXPECT_FALSE(m_box.InBootloader());
    EXPECT_EQ(m_session.m_bRefreshVersion, 0u);
    EXPECT_TRUE(m_port.EventsOf(EPortEvent::Progress).empty());
    ExpectVersionEmptiedLast();
}

// Write numbers of the run over pages 10, 11, 62: 1 jump, 2 identify,
// 3 keys, 4-5 select and erase page 62, 6-9 page 10 (select, erase, half 0,
// half 1), 10-13 page 11, 14-17 page 62, 18 signature, 19 key clearing,
// 20 CMD_DONE.
TEST_F(BoxUpdateTest, FailureTable)
{
    struct SCase {
        const char* name;
        EFault fault;
        std::uint64_t write;
        std::uint8_t byte;
        const char* reason;
        std::size_t writes; // the box receives nothing after these
        const char* barText;
    };
    constexpr char KEYS[] = "Error setting Flash key codes";
    constexpr char ERASE[] = "Error erasing Validation Signature page";
    constexpr char SIGNATURE[] = "Error writing Validation Signature";
    constexpr char CLEAR[] = "Error clearing Flash key codes";
    using enum EFault;
    const SCase cases[] = {
        {"keys refused", ReplyByte, 3, 0x01, KEYS, 3, ""},
        {"keys not written", WriteError, 3, 0, KEYS, 3, ""},
        {"query fails after the keys", QueryError, 3, 0, KEYS, 3, ""},
        {"keys acknowledgement not read", ShortRead, 3, 0, KEYS, 3, ""},
        {"signature page not selected", ReplyByte, 4, 0x01, ERASE, 4, ""},
        {"signature page not erased", ReplyByte, 5, 0x01, ERASE, 5, ""},
        {"erase not written", WriteError, 5, 0, ERASE, 5, ""},
        {"query fails after the erase", QueryError, 5, 0, ERASE, 5, ""},
        {"page 10 not selected", ReplyByte, 6, 0x01, "Error Writing Page 10", 6, ""},
        {"page 10 not erased", ReplyByte, 7, 0x01, "Error Writing Page 10", 7, ""},
        {"page 10 half 0 refused", ReplyByte, 8, 0x01, "Error Writing Page 10", 8, ""},
        {"page 10 half 0 not written", WriteError, 8, 0, "Error Writing Page 10", 8, ""},
        {"page 10 half 0 short read", ShortRead, 8, 0, "Error Writing Page 10", 8, ""},
        {"page 10 query fails in half 0: half 1 still sent", QueryError, 8, 0, "Error Writing Page 10", 9, ""},
        {"page 10 half 1 refused", ReplyByte, 9, 0x02, "Error Writing Page 10", 9, ""},
        {"page 11 query fails in half 1", QueryError, 13, 0, "Error Writing Page 11", 13, "16%"},
        {"page 10 CRC differs", CorruptCrc, 9, 0, "CRC Mismatch on Page 10", 9, ""},
        {"page 11 CRC differs", CorruptCrc, 13, 0, "CRC Mismatch on Page 11", 13, "16%"},
        {"page 62 CRC never arrives", NoReply, 17, 0, "CRC Mismatch on Page 62", 17, "17%"},
        {"signature refused with 0x03", ReplyByte, 18, 0x03, SIGNATURE, 18, "100%"},
        {"signature not written", WriteError, 18, 0, SIGNATURE, 18, "100%"},
        {"box unplugged at the signature", Unplug, 18, 0, SIGNATURE, 18, "100%"},
        {"query fails after the signature", QueryError, 18, 0, SIGNATURE, 18, "100%"},
        {"signature acknowledgement not read", ShortRead, 18, 0, SIGNATURE, 18, "100%"},
        {"key clearing refused", ReplyByte, 19, 0x01, CLEAR, 19, "100%"},
        {"key clearing not written", WriteError, 19, 0, CLEAR, 19, "100%"},
    };
    const std::string path = HexFileOfPages(PAGES);
    const std::vector<Frame> frames = SuccessFrames(PAGES);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CVirtualClock clock;
        CEmulatedBox box(clock);
        CScriptedWindowPort port;
        CSession session(box, clock, port);
        ASSERT_TRUE(session.Link().OpenBox());
        box.InjectFault({c.fault, c.write, c.byte});
        port.QueueFileAnswer(path);
        CBoxUpdate(session.UpdateContext()).UpdateFromHexFile();

        std::vector<std::string> messages;
        for (const SPortEvent& event : port.EventsOf(EPortEvent::Message))
            messages.push_back(event.text);
        EXPECT_EQ(messages, (std::vector<std::string>{c.reason, TEXT_FAILED}));
        EXPECT_EQ(box.Transcript(), FirstFrames(frames, c.writes));
        EXPECT_EQ(port.ProgressText(), c.barText);
        EXPECT_EQ(session.m_bRefreshVersion, 1u);
        EXPECT_EQ(port.Events().back().kind, EPortEvent::Version);
        EXPECT_EQ(port.VersionText(), "");
    }
}

// A box that stays silent is taken as agreeing; the run completes.
TEST(BoxUpdateSilence, MissingAcknowledgementsAreNoError)
{
    struct SCase {
        const char* name;
        std::uint64_t write;
    };
    const SCase cases[] = {
        {"keys", 3},
        {"signature page erase", 5},
        {"page 10 half 0", 8},
        {"page 11 select", 10},
        {"signature", 18},
        {"key clearing", 19},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CVirtualClock clock;
        CEmulatedBox box(clock);
        CScriptedWindowPort port;
        CSession session(box, clock, port);
        ASSERT_TRUE(session.Link().OpenBox());
        box.InjectFault({EFault::NoReply, c.write});
        port.QueueFileAnswer(HexFileOfPages(PAGES));
        CBoxUpdate(session.UpdateContext()).UpdateFromHexFile();
        EXPECT_TRUE(port.EventsOf(EPortEvent::Message).empty());
        EXPECT_EQ(box.Transcript(), SuccessFrames(PAGES));
        EXPECT_EQ(port.ProgressText(), "Successfully Loaded File");
        EXPECT_TRUE(box.BoxSignatureValid());
    }
}

// With no answer at all, no page is confirmed: not even one whose CRC
// would be 0, where a missing CRC and a computed one would look alike.
TEST(BoxUpdateSilence, SilentBoxFailsTheFirstPage)
{
    const auto zeroFirstPage = [](std::uint32_t page, std::uint32_t last) {
        return page == 10 ? std::vector<std::uint8_t>(FLASH_PAGE_SIZE, 0x00) : PageBytes(page, last);
    };
    ASSERT_EQ(Crc16Kermit(std::vector<std::uint8_t>(FLASH_PAGE_SIZE, 0).data(), FLASH_PAGE_SIZE), 0);
    struct SCase {
        const char* name;
        std::vector<std::uint8_t> (*content)(std::uint32_t, std::uint32_t);
    };
    const SCase cases[] = {{"page 10 with data", PageBytes}, {"page 10 all zero", zeroFirstPage}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CVirtualClock clock;
        CEmulatedBox box(clock);
        CScriptedWindowPort port;
        CSession session(box, clock, port);
        ASSERT_TRUE(session.Link().OpenBox());
        for (std::uint64_t write = 3; write <= 20; ++write)
            box.InjectFault({EFault::NoReply, write});
        port.QueueFileAnswer(HexFileOfPages(PAGES, c.content));
        CBoxUpdate(session.UpdateContext()).UpdateFromHexFile();
        std::vector<std::string> messages;
        for (const SPortEvent& event : port.EventsOf(EPortEvent::Message))
            messages.push_back(event.text);
        EXPECT_EQ(messages, (std::vector<std::string>{"CRC Mismatch on Page 10", TEXT_FAILED}));
        EXPECT_EQ(box.Transcript().size(), 9u); // up to page 10's second half
        EXPECT_EQ(session.m_bRefreshVersion, 1u);
    }
}

TEST_F(BoxUpdateTest, CrcMismatchOnPage20StopsTheRun)
{
    const std::vector<std::uint32_t> pages = {10, 20, 30, 62};
    FaultAt(EFault::CorruptCrc, 13); // page 20's second half
    RunUpdate(HexFileOfPages(pages));
    EXPECT_EQ(Messages(), (std::vector<std::string>{"CRC Mismatch on Page 20", TEXT_FAILED}));
    const std::vector<Frame> writes = UpdateWrites();
    EXPECT_EQ(writes, FirstFrames(SuccessFrames(pages), 13));
    EXPECT_TRUE(std::none_of(writes.begin(), writes.end(), [](const Frame& f) { return f == Frame{0x06, 0x00, 0x00}; }));
    EXPECT_EQ(m_port.ProgressText(), "16%");
    EXPECT_EQ(m_port.ProgressPos(), 16);
    EXPECT_FALSE(m_box.BoxSignatureValid()); // erased first, never written
}

// Called on its own, ProgramFlash stops at the signature page even when the
// image flags pages beyond it.
TEST(BoxProgramFlash, PagesAboveTheSignaturePageAreNeverSent)
{
    CVirtualClock clock;
    SEmulatedBoxConfig config;
    config.startInBootloader = true;
    CEmulatedBox box(clock, config);
    CScriptedWindowPort port;
    CSession session(box, clock, port);
    ASSERT_TRUE(session.Link().OpenBox());
    ASSERT_TRUE(session.Link().IdentifyBootloader());
    CHexImage& image = session.m_hexImage;
    image.Clear();
    for (std::uint32_t page : {12u, 62u, 63u, 124u, 125u}) {
        image.m_pageUsed[page] = 1;
        const std::vector<std::uint8_t> bytes = PageBytes(page, 62);
        std::copy(bytes.begin(), bytes.end(), image.m_image.begin() + page * FLASH_PAGE_SIZE);
    }
    EXPECT_TRUE(CBoxUpdate(session.UpdateContext()).ProgramFlash());
    std::vector<std::uint8_t> selected;
    for (const Frame& frame : box.Transcript())
        if (frame.size() == 2 && frame[0] == CMD_SET_PAGE)
            selected.push_back(frame[1]);
    EXPECT_EQ(selected, (std::vector<std::uint8_t>{62, 12, 62}));
    EXPECT_TRUE(port.EventsOf(EPortEvent::Message).empty());
    EXPECT_EQ(port.ProgressText(), "100%");
}
