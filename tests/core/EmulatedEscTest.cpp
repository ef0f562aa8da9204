// The ESC behind the emulated box: when it answers as a running ESC, what
// its loader takes, and when its application starts again.

#include "EmulatedBoxFixture.h"
#include "RowName.h"

#include "emulator/UpdateFileWriter.h"
#include "link/Protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace quarn::test {
namespace {

struct SEscPresence {
    const char* name;
    bool attached;
    bool imageComplete;
    std::uint8_t probeReply;
    Bytes probe;
    Bytes info;
    Bytes handshake;
};

const Bytes ESC_INFO = SEmulatedBoxConfig().escInfo;

const SEscPresence ESC_PRESENCES[] = {
    {.name = "running",
     .attached = true,
     .imageComplete = true,
     .probeReply = REPLY_ESC_PRESENT,
     .probe = {REPLY_ESC_PRESENT},
     .info = ESC_INFO,
     .handshake = {REPLY_BOOTLOADER}},
    {.name = "other probe reply",
     .attached = true,
     .imageComplete = true,
     .probeReply = REPLY_ESC_PRESENT_ALT,
     .probe = {REPLY_ESC_PRESENT_ALT},
     .info = ESC_INFO,
     .handshake = {REPLY_BOOTLOADER}},
    {.name = "only its loader runs",
     .attached = true,
     .imageComplete = false,
     .probeReply = REPLY_ESC_PRESENT,
     .probe = {},
     .info = ESC_INFO,
     .handshake = {REPLY_BOOTLOADER}},
    {.name = "no ESC",
     .attached = false,
     .imageComplete = true,
     .probeReply = REPLY_ESC_PRESENT,
     .probe = {},
     .info = {},
     .handshake = {}},
};

class EmulatedEscPresence : public EmulatedBoxTest, public ::testing::WithParamInterface<SEscPresence> { };

TEST_P(EmulatedEscPresence, EscAnswersItsProbesOnlyWhenAttachedAndRunning)
{
    const SEscPresence& c = GetParam();
    SEmulatedBoxConfig config = ExactConfig();
    ASSERT_EQ(config.escInfo, ESC_INFO);
    config.escAttached = c.attached;
    config.escImageComplete = c.imageComplete;
    config.escProbeReply = c.probeReply;
    MakeBox(config);
    const UsbHandle handle = OpenFirst();
    EXPECT_EQ(Exchange(handle, {CMD_ESC_PROBE}), c.probe);
    EXPECT_EQ(Exchange(handle, {CMD_ESC_INFO}), c.info);
    EXPECT_EQ(Exchange(handle, {CMD_BOOTLOADER}), c.handshake);
    // In its loader the ESC still tells its version and protocol; the box
    // answers as before.
    EXPECT_EQ(Exchange(handle, {CMD_ESC_INFO}), c.attached ? ESC_INFO : Bytes{});
    EXPECT_EQ(Exchange(handle, {CMD_DONE}), Bytes{});
    EXPECT_EQ(Exchange(handle, {CMD_BOX_VERSION}), VERSION_REPLY);
    // The probe makes the loader hand over: a complete image runs again and
    // answers it, a broken one leaves the ESC in its loader.
    EXPECT_EQ(Exchange(handle, {CMD_BOOTLOADER}), c.handshake);
    EXPECT_EQ(Exchange(handle, {CMD_ESC_PROBE}), c.probe);
    EXPECT_EQ(Exchange(handle, {CMD_ESC_INFO}), c.info);
}

INSTANTIATE_TEST_SUITE_P(Escs, EmulatedEscPresence, ::testing::ValuesIn(ESC_PRESENCES), test::SRowName());

Bytes CountingRecord()
{
    Bytes record(UPD_RECORD_SIZE);
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = std::uint8_t(0xF0 + i * 3);
    return record;
}

const Bytes RECORD = CountingRecord();
const Bytes ZERO_RECORD(UPD_RECORD_SIZE, 0x00);
const Bytes UPD_END(UPD_RECORD_SIZE, 0xFF);
const Bytes VX_END = {FRAME_MARK, 0x00, 0x00, 0x00, HEX_RECORD_END, 0xFF};
// The data record ":030010001020308D" as the ESC's loader receives it.
const Bytes DATA_FRAME = {FRAME_MARK, 0x03, 0x00, 0x10, 0x00, 0x10, 0x20, 0x30, 0x8D};

struct SEscLoad {
    const char* name;
    std::vector<std::uint8_t> escInfo;
    std::vector<Bytes> good;
    Bytes malformed;
};

const SEscLoad ESC_LOADS[] = {
    {.name = "vx frames",
     .escInfo = {1, 2, 3, 4, 0x11, 0x85, 0x86},
     .good = {DATA_FRAME, {FRAME_MARK, 0x02, 0x00, 0x13, 0x00, 0xD9, 0x3A, 0xD8}, VX_END},
     .malformed = {FRAME_MARK, 0x02, 0x02}},
    {.name = "vx for a short info reply",
     .escInfo = {1, 2, 3, 4, 0x11},
     .good = {DATA_FRAME, VX_END},
     .malformed = {FRAME_MARK}},
    {.name = "upd records, protocol 1",
     .escInfo = {1, 2, 3, 4, 0x11, 0x85, 0x85},
     .good = {RECORD, ZERO_RECORD, UPD_END},
     .malformed = Bytes(RECORD.begin(), RECORD.end() - 1)},
    {.name = "upd records, protocol 0",
     .escInfo = {1, 2, 3, 4, 0x11, 0x84, 0x61},
     .good = {ZERO_RECORD, UPD_END},
     .malformed = {FRAME_MARK, 0x00}},
};

class EmulatedEscLoad : public EmulatedBoxTest, public ::testing::WithParamInterface<SEscLoad> { };

TEST_P(EmulatedEscLoad, EscLoaderStoresWellFormedFramesOrRecords)
{
    const SEscLoad& c = GetParam();
    SEmulatedBoxConfig config = ExactConfig();
    config.escInfo = c.escInfo;
    MakeBox(config);
    const UsbHandle handle = OpenFirst();
    ASSERT_EQ(Exchange(handle, {CMD_BOOTLOADER}), Bytes{REPLY_BOOTLOADER});
    ASSERT_EQ(Exchange(handle, {CMD_START_UPDATE}), Bytes{REPLY_READY});
    EXPECT_FALSE(Box().EscErased());

    const std::uint64_t eraseMicros = std::uint64_t(config.escEraseMs) * 1000;
    EXPECT_EQ(Exchange(handle, {CMD_ERASE_FLASH}, eraseMicros - 1), Bytes{});
    m_clock.Spend(1);
    EXPECT_EQ(TakeQueued(handle), Bytes{REPLY_ACK});
    EXPECT_TRUE(Box().EscErased());

    for (const Bytes& frame : c.good)
        EXPECT_EQ(Exchange(handle, frame), Bytes{REPLY_ACK});
    // What the loader cannot take whole gets no answer and changes nothing.
    EXPECT_EQ(Exchange(handle, c.malformed), Bytes{});
    EXPECT_EQ(Box().EscFlash(), c.good);

    // The version query still reaches the box, and it ends the transfer: the
    // complete image starts.
    EXPECT_TRUE(Box().EscImageComplete());
    EXPECT_EQ(Exchange(handle, {CMD_BOX_VERSION}), VERSION_REPLY);
    EXPECT_EQ(Exchange(handle, {CMD_ESC_PROBE}), Bytes{REPLY_ESC_PRESENT});
    EXPECT_EQ(Exchange(handle, c.good.front()), Bytes{});
    EXPECT_EQ(Box().EscFlash(), c.good);
}

INSTANTIATE_TEST_SUITE_P(Loads, EmulatedEscLoad, ::testing::ValuesIn(ESC_LOADS), test::SRowName());

TEST_F(EmulatedBoxTest, ANewEraseForgetsEarlierFrames)
{
    MakeBox();
    const UsbHandle handle = OpenFirst();
    for (const Bytes& step :
         std::vector<Bytes>{{CMD_BOOTLOADER}, {CMD_START_UPDATE}, {CMD_ERASE_FLASH}, DATA_FRAME, {FRAME_MARK}}) {
        ASSERT_EQ(Send(handle, step), USB_SUCCESS);
    }
    ASSERT_EQ(Box().EscFlash().size(), 1u);
    ASSERT_TRUE(Box().EscRefusal());
    ASSERT_EQ(Send(handle, {CMD_BOOTLOADER}), USB_SUCCESS); // back to the loader's command mode
    ASSERT_EQ(Send(handle, {CMD_START_UPDATE}), USB_SUCCESS);
    ASSERT_EQ(Send(handle, {CMD_ERASE_FLASH}), USB_SUCCESS);
    EXPECT_TRUE(Box().EscFlash().empty());
    EXPECT_FALSE(Box().EscRefusal());
    m_clock.Spend(std::uint64_t(Box().Config().escEraseMs) * 1000);
    EXPECT_EQ(TakeQueued(handle),
              (Bytes{REPLY_BOOTLOADER, REPLY_READY, REPLY_ACK, REPLY_ACK, REPLY_BOOTLOADER, REPLY_READY, REPLY_ACK}));
}

// The loader erases only once it has answered the start command of the same
// session: an erase on its own, or after a new handshake, is not taken.
TEST_F(EmulatedBoxTest, EscLoaderErasesOnlyAfterItsStartCommand)
{
    MakeBox();
    const UsbHandle handle = OpenFirst();
    ASSERT_EQ(Exchange(handle, {CMD_BOOTLOADER}), Bytes{REPLY_BOOTLOADER});
    const std::uint64_t eraseMicros = std::uint64_t(Box().Config().escEraseMs) * 1000;
    EXPECT_EQ(Exchange(handle, {CMD_ERASE_FLASH}, eraseMicros), Bytes{});
    EXPECT_FALSE(Box().EscErased());

    ASSERT_EQ(Exchange(handle, {CMD_START_UPDATE}), Bytes{REPLY_READY});
    ASSERT_EQ(Exchange(handle, {CMD_BOOTLOADER}), Bytes{REPLY_BOOTLOADER});
    EXPECT_EQ(Exchange(handle, {CMD_ERASE_FLASH}, eraseMicros), Bytes{});
    EXPECT_FALSE(Box().EscErased());
}

// ---- what the loader takes as a frame ----

// DATA_FRAME with its count set to `count` and its checksum made right again,
// so that only the length can be wrong.
Bytes WithCount(std::uint8_t count)
{
    Bytes frame = DATA_FRAME;
    frame.back() = std::uint8_t(frame.back() + frame[1] - count);
    frame[1] = count;
    return frame;
}

Bytes WithLastByte(Bytes frame, std::uint8_t value)
{
    frame.back() = value;
    return frame;
}

Bytes Appended(Bytes frame, std::uint8_t value)
{
    frame.push_back(value);
    return frame;
}

struct SFrameCase {
    const char* name;
    std::vector<Bytes> before = {}; // taken first by both loaders
    Bytes frame;
    std::optional<EFrameRefusal> refusal = std::nullopt; // by the record model; none: taken
    bool complete = false;                               // the record model's image after the frame
    bool anyTakes = true;
};

const SFrameCase FRAME_CASES[] = {
    {.name = "good data record", .frame = DATA_FRAME},
    {.name = "data record of no bytes", .frame = VxDataFrame(0x0040, {})},
    {.name = "longest data record", .frame = VxDataFrame(0xFF00, Bytes(255, 0xA5))},
    {.name = "end record completes", .before = {DATA_FRAME}, .frame = VX_END, .complete = true},
    {.name = "wrong checksum", .frame = WithLastByte(DATA_FRAME, 0x8E), .refusal = EFrameRefusal::Checksum},
    {.name = "end record with a wrong checksum",
     .before = {DATA_FRAME},
     .frame = WithLastByte(VX_END, 0xFE),
     .refusal = EFrameRefusal::Checksum},
    {.name = "count longer than the frame", .frame = WithCount(4), .refusal = EFrameRefusal::Length},
    {.name = "count shorter than the frame", .frame = WithCount(2), .refusal = EFrameRefusal::Length},
    // A zero byte leaves the sum as it was: only the length gives it away.
    {.name = "a zero byte too many", .frame = Appended(DATA_FRAME, 0x00), .refusal = EFrameRefusal::Length},
    {.name = "the mark alone", .frame = {FRAME_MARK}, .refusal = EFrameRefusal::Length},
    {.name = "a count and that many bytes", .frame = {FRAME_MARK, 0x02, 0xD9, 0x3A}, .refusal = EFrameRefusal::Length},
    {.name = "data after the end",
     .before = {DATA_FRAME, VX_END},
     .frame = DATA_FRAME,
     .refusal = EFrameRefusal::AfterEnd,
     .complete = true},
    {.name = "a second end", .before = {VX_END}, .frame = VX_END, .refusal = EFrameRefusal::AfterEnd, .complete = true},
    {.name = "no mark",
     .frame = Bytes(DATA_FRAME.begin() + 1, DATA_FRAME.end()),
     .refusal = EFrameRefusal::Length,
     .anyTakes = false},
};

class EmulatedEscFrame : public EmulatedBoxTest, public ::testing::WithParamInterface<SFrameCase> {
protected:
    void LoadBefore(EEscLoader loader)
    {
        SEmulatedBoxConfig config = ExactConfig();
        config.escLoader = loader;
        MakeBox(config);
        m_handle = OpenFirst();
        OpenEscLoader(m_handle);
        for (const Bytes& frame : GetParam().before)
            ASSERT_EQ(Exchange(m_handle, frame), Bytes{REPLY_ACK});
    }

    UsbHandle m_handle = INVALID_HANDLE;
};

// The record model answers a frame only when it is one whole Intel HEX
// record with its checksum, and tells why it refused one; a refused frame
// changes nothing.
TEST_P(EmulatedEscFrame, RecordLoaderTakesOnlyWholeRecordsUpToTheEnd)
{
    const SFrameCase& c = GetParam();
    LoadBefore(EEscLoader::HexRecords);
    EXPECT_EQ(Exchange(m_handle, c.frame), c.refusal ? Bytes{} : Bytes{REPLY_ACK});
    std::vector<Bytes> stored = c.before;
    if (!c.refusal)
        stored.push_back(c.frame);
    EXPECT_EQ(Box().EscFlash(), stored);
    EXPECT_EQ(Box().EscImageComplete(), c.complete);
    const std::optional<SFrameRefusal> refusal = Box().EscRefusal();
    ASSERT_EQ(refusal.has_value(), c.refusal.has_value());
    if (refusal) {
        EXPECT_EQ(refusal->reason, *c.refusal);
        EXPECT_EQ(refusal->frame, c.before.size() + 1) << "the frame's line in the file";
    }
}

// The other loader takes every frame with the mark, and with it the image
// counts as complete: it cannot tell the last frame.
TEST_P(EmulatedEscFrame, AnyLoaderTakesEveryFrameWithTheMark)
{
    const SFrameCase& c = GetParam();
    LoadBefore(EEscLoader::Any);
    EXPECT_EQ(Exchange(m_handle, c.frame), c.anyTakes ? Bytes{REPLY_ACK} : Bytes{});
    std::vector<Bytes> stored = c.before;
    if (c.anyTakes)
        stored.push_back(c.frame);
    EXPECT_EQ(Box().EscFlash(), stored);
    EXPECT_EQ(Box().EscImageComplete(), c.anyTakes || !c.before.empty());
    EXPECT_EQ(Box().EscRefusal().has_value(), !c.anyTakes);
}

INSTANTIATE_TEST_SUITE_P(Frames, EmulatedEscFrame, ::testing::ValuesIn(FRAME_CASES), test::SRowName());

// ---- the image and the application ----

struct SImageCase {
    const char* name;
    std::vector<Bytes> frames; // sent after the erase, each acknowledged
    bool complete;
};

const SImageCase IMAGES[] = {
    {.name = "erased, nothing written", .frames = {}, .complete = false},
    {.name = "data frames, no end frame", .frames = {DATA_FRAME, DATA_FRAME}, .complete = false},
    {.name = "ends with the end frame", .frames = {DATA_FRAME, VX_END}, .complete = true},
    {.name = "the end frame alone", .frames = {VX_END}, .complete = true},
};

class EmulatedEscImage : public EmulatedBoxTest, public ::testing::WithParamInterface<SImageCase> { };

// After a load the monitor's bytes hand the ESC to its application, which
// starts only over a complete image; otherwise the ESC stays in its loader,
// silent to the probe, and only REPAIR MODE's handshake and info query reach
// it. Loading a complete image brings it back.
TEST_P(EmulatedEscImage, ApplicationStartsOnlyOverACompleteImage)
{
    const SImageCase& c = GetParam();
    MakeBox();
    const UsbHandle handle = OpenFirst();
    OpenEscLoader(handle);
    for (const Bytes& frame : c.frames)
        ASSERT_EQ(Exchange(handle, frame), Bytes{REPLY_ACK});
    EXPECT_EQ(Box().EscImageComplete(), c.complete);

    EXPECT_EQ(Exchange(handle, {CMD_ESC_PROBE}), c.complete ? Bytes{REPLY_ESC_PRESENT} : Bytes{});
    EXPECT_EQ(Exchange(handle, {CMD_ESC_PROBE}), c.complete ? Bytes{REPLY_ESC_PRESENT} : Bytes{});
    if (c.complete)
        return;
    EXPECT_EQ(Exchange(handle, {CMD_BOOTLOADER}), Bytes{REPLY_BOOTLOADER});
    EXPECT_EQ(Exchange(handle, {CMD_ESC_INFO}), ESC_INFO);

    OpenEscLoader(handle);
    ASSERT_EQ(Exchange(handle, VX_END), Bytes{REPLY_ACK});
    EXPECT_EQ(Exchange(handle, {CMD_ESC_PROBE}), Bytes{REPLY_ESC_PRESENT});
}

INSTANTIATE_TEST_SUITE_P(Images, EmulatedEscImage, ::testing::ValuesIn(IMAGES), test::SRowName());

struct SCutShortCase {
    const char* name;
    std::vector<std::uint8_t> escInfo;
    Bytes frame; // well formed; the short write drops its last byte
};

const SCutShortCase CUT_SHORT[] = {
    {.name = "vx frame", .escInfo = ESC_INFO, .frame = DATA_FRAME},
    {.name = "vx end frame", .escInfo = ESC_INFO, .frame = VX_END},
    {.name = "upd record", .escInfo = {1, 2, 3, 4, 0x11, 0x85, 0x85}, .frame = RECORD},
};

class EmulatedEscCutShort : public EmulatedBoxTest, public ::testing::WithParamInterface<SCutShortCase> { };

TEST_P(EmulatedEscCutShort, FrameCutShortByItsWriteIsNeitherAnsweredNorStored)
{
    SEmulatedBoxConfig config = ExactConfig();
    config.escInfo = GetParam().escInfo;
    MakeBox(config);
    const UsbHandle handle = OpenFirst();
    OpenEscLoader(handle);
    Box().InjectFault({.kind = EFault::ShortWrite, .atWrite = Box().WriteCount() + 1});
    std::uint32_t written = 0;
    ASSERT_EQ(Send(handle, GetParam().frame, &written), USB_SUCCESS);
    ASSERT_EQ(written, GetParam().frame.size() - 1);
    m_clock.Spend(LATENCY_MICROS);
    EXPECT_EQ(TakeQueued(handle), Bytes{});
    EXPECT_TRUE(Box().EscFlash().empty());
    EXPECT_FALSE(Box().EscImageComplete());
    EXPECT_FALSE(Box().EscRefusal()) << "the link cut it, not the file";
    // Sent again whole, it is taken.
    EXPECT_EQ(Exchange(handle, GetParam().frame), Bytes{REPLY_ACK});
    EXPECT_EQ(Box().EscFlash(), std::vector<Bytes>{GetParam().frame});
}

INSTANTIATE_TEST_SUITE_P(Frames, EmulatedEscCutShort, ::testing::ValuesIn(CUT_SHORT), test::SRowName());

// An ESC that loses power mid-update comes back in its loader, which must be
// opened again: until then frames go unanswered and the image stays as far
// as it got.
TEST_F(EmulatedBoxTest, EscLosingPowerMidUpdateComesBackInItsLoader)
{
    MakeBox();
    const UsbHandle handle = OpenFirst();
    OpenEscLoader(handle);
    ASSERT_EQ(Exchange(handle, DATA_FRAME), Bytes{REPLY_ACK});
    Box().InjectFault({.kind = EFault::EscPowerLoss, .atWrite = Box().WriteCount() + 1});
    EXPECT_EQ(Exchange(handle, DATA_FRAME), Bytes{});
    EXPECT_EQ(Exchange(handle, VX_END), Bytes{});
    EXPECT_EQ(Box().EscFlash(), std::vector<Bytes>{DATA_FRAME});
    EXPECT_FALSE(Box().EscImageComplete());
    EXPECT_EQ(Exchange(handle, {CMD_ESC_PROBE}), Bytes{});
    EXPECT_EQ(Exchange(handle, {CMD_ESC_INFO}), ESC_INFO);

    OpenEscLoader(handle);
    EXPECT_TRUE(Box().EscFlash().empty());
    ASSERT_EQ(Exchange(handle, VX_END), Bytes{REPLY_ACK});
    EXPECT_EQ(Exchange(handle, {CMD_ESC_PROBE}), Bytes{REPLY_ESC_PRESENT});
}

} // namespace
} // namespace quarn::test
