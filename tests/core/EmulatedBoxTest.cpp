/*
 * Drives the emulated box through its USB calls and checks what it answers, when each answer
 * becomes readable and what its flash holds afterwards. The usual path is to build a box on the
 * fixture's virtual clock, open a handle, write a command, spend time and then read what is due.
 * Nothing arrives while the clock stands still, apart from injected bytes, so the time spent
 * between write and read is part of what is tested. A jump or a finished update invalidates the
 * open handle, and the tests must then wait out the restart and open a new one. Tables of rows
 * feed the parameterised tests, and two tests put the real link class on top of the box.
 */
#include "EmulatedBoxFixture.h"
#include "RowName.h"

#include "emulator/EmulatedBox.h"
#include "link/BoxLink.h"
#include "update/Crc16Kermit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarn::test {
namespace {

// ---- bus ----

TEST_F(EmulatedBoxTest, EnumeratesDevicesInOrderAndOpensOnlyTheWorkingOnes)
{
    MakeBox();
    // The third value makes an entry's Open fail and the fourth marks the entry that is the box.
    // So index 0 opens but stays silent, index 1 refuses to open, and index 2 is the box.
    Box().SetDevices({{"1234", "5678", false, false, {}, {}},
                      {"10C4", "EA61", true, false, {}, {}},
                      {"10c4", "ea61", false, true, {}, {}}});
    ASSERT_EQ(DeviceCount(), 3u);

    const std::vector<std::pair<std::string, std::string>> ids = {{"1234", "5678"}, {"10C4", "EA61"}, {"10c4", "ea61"}};
    for (std::uint32_t index = 0; index < ids.size(); ++index) {
        char vendor[USB_STRING_BUFFER], product[USB_STRING_BUFFER];
        ASSERT_EQ(Box().GetProductString(index, vendor, USB_RETURN_VID), USB_SUCCESS);
        ASSERT_EQ(Box().GetProductString(index, product, USB_RETURN_PID), USB_SUCCESS);
        // The strings must come back with their letter case unchanged: index 1 and index 2 differ
        // only in that.
        EXPECT_EQ(vendor, ids[index].first) << index;
        EXPECT_EQ(product, ids[index].second) << index;
    }
    char buffer[USB_STRING_BUFFER];
    // A selector that is neither vendor nor product must fail, and so must index 3, one past the
    // last of the three devices.
    EXPECT_NE(Box().GetProductString(0, buffer, 5), USB_SUCCESS);
    EXPECT_NE(Box().GetProductString(3, buffer, USB_RETURN_VID), USB_SUCCESS);

    UsbHandle handle = INVALID_HANDLE;
    EXPECT_NE(Box().Open(1, handle), USB_SUCCESS);
    EXPECT_NE(Box().Open(3, handle), USB_SUCCESS);
    // Another device opens but never answers.
    const UsbHandle other = OpenFirst();
    EXPECT_EQ(Exchange(other, {CMD_BOX_VERSION}), Bytes{});

    // The link skips the failing look-alike and finds the box by its
    // lower-case IDs.
    CBoxLink link(Box(), m_clock);
    ASSERT_TRUE(link.OpenBox());
    EXPECT_EQ(link.m_nNumDevices, 3u);
    ASSERT_TRUE(link.WriteByte(CMD_BOX_VERSION));
    ASSERT_TRUE(link.WaitReply(4, 100));
    EXPECT_EQ(Bytes(link.m_rxBuf, link.m_rxBuf + 4), VERSION_REPLY);

    // Unplugging takes away the box entry alone, so the count falls from 3 to 2, index 2 no longer
    // exists and the link's open handle stops working.
    Box().Unplug();
    EXPECT_EQ(DeviceCount(), 2u);
    EXPECT_NE(Box().GetProductString(2, buffer, USB_RETURN_VID), USB_SUCCESS);
    EXPECT_NE(Send(link.m_hDevice, {CMD_BOX_VERSION}), USB_SUCCESS);
    Box().Plug();
    EXPECT_EQ(DeviceCount(), 3u);
}

TEST_F(EmulatedBoxTest, RejectsABusWithoutExactlyOneBox)
{
    // SetDevices needs exactly one entry marked as the box. A list with none and a list with two
    // both throw, even though the IDs in them are the box's own.
    MakeBox();
    EXPECT_THROW(Box().SetDevices({{"10C4", "EA61", false, false, {}, {}}}), std::invalid_argument);
    EXPECT_THROW(Box().SetDevices({{"10C4", "EA61", false, true, {}, {}}, {"10C4", "EA61", false, true, {}, {}}}),
                 std::invalid_argument);
}

// ---- replies and time ----

TEST_F(EmulatedBoxTest, VersionReplyIsQueuedOnlyOnceItsLatencyHasPassed)
{
    MakeBox();
    const UsbHandle handle = OpenFirst();
    ASSERT_EQ(Send(handle, {CMD_BOX_VERSION}), USB_SUCCESS);
    // One microsecond before the reply is due, at 999 of 1000, not even a part of it may be
    // visible.
    m_clock.Spend(LATENCY_MICROS - 1);
    EXPECT_EQ(Queued(handle), 0u);
    std::uint8_t early[4];
    // Preset to 99 so that the zero expected below shows that Read really set the count. With no
    // timeouts set, a read of missing bytes succeeds with zero bytes and does not wait for the
    // reply.
    std::uint32_t read = 99;
    EXPECT_EQ(Box().Read(handle, early, 4, read), USB_SUCCESS);
    EXPECT_EQ(read, 0u);
    m_clock.Spend(1);
    EXPECT_EQ(TakeQueued(handle), VERSION_REPLY);
}

TEST_F(EmulatedBoxTest, EveryQueueQuerySpendsItsCostOnTheClock)
{
    SEmulatedBoxConfig config;
    config.replyLatencyMicros = 200;
    config.queryCostMicros = 20;
    MakeBox(config);
    const UsbHandle handle = OpenFirst();
    const std::uint64_t start = m_clock.NowMicros();
    ASSERT_EQ(Send(handle, {CMD_BOX_VERSION}), USB_SUCCESS);
    int polls = 0;
    // The limit of 100 polls ends the loop if the reply never comes, so a broken model fails the
    // checks below and does not hang.
    while (Queued(handle) < 4 && polls < 100)
        ++polls;
    EXPECT_EQ(polls, 9); // the tenth query ends at the reply's due time
    // Ten queries of 20 microseconds make up the whole 200, so the write itself must add nothing
    // to the clock.
    EXPECT_EQ(m_clock.NowMicros() - start, 200u);
}

// The box's chip passes bytes on in bulk packets of 64: a longer burst
// arrives a packet at a time.
TEST_F(EmulatedBoxTest, LongBurstArrivesInPacketsOf64)
{
    MakeBox();
    const UsbHandle handle = OpenFirst();
    // 150 bytes split into packets of 64, 64 and 22, so the last packet is a partial one.
    // Numbering the bytes makes a lost or swapped packet visible.
    Bytes burst(150);
    for (std::size_t i = 0; i < burst.size(); ++i)
        burst[i] = std::uint8_t(i);
    Box().InjectRxBytes(burst);
    const std::uint64_t gap = Box().Config().packetGapMicros;
    // The first packet is there with no time spent. Asking for the count removes nothing, which is
    // why the final read still returns the burst from its first byte.
    EXPECT_EQ(Queued(handle), 64u);
    m_clock.Spend(gap);
    EXPECT_EQ(Queued(handle), 128u);
    m_clock.Spend(gap);
    EXPECT_EQ(TakeQueued(handle), burst);
}

struct SSplitCase {
    const char* name;
    // Number of reply bytes that keep the normal latency; the others come delayMicros after them.
    // 0 holds back the whole reply, and 4, the reply's full length, leaves nothing to hold back.
    std::size_t splitAt;
    Bytes first; // queued once the reply is due
};

const SSplitCase SPLITS[] = {
    {.name = "after the first byte", .splitAt = 1, .first = {REPLY_BOX_VERSION}},
    {.name = "after three bytes", .splitAt = 3, .first = {REPLY_BOX_VERSION, 0x46, 0x01}},
    {.name = "all of it late", .splitAt = 0, .first = {}},
    {.name = "beyond its end", .splitAt = 4, .first = VERSION_REPLY},
};

class EmulatedSplitReply : public EmulatedBoxTest, public ::testing::WithParamInterface<SSplitCase> { };

TEST_P(EmulatedSplitReply, RestOfTheReplyComesLaterAndInOrder)
{
    constexpr std::uint64_t DELAY = 7000;
    MakeBox();
    const UsbHandle handle = OpenFirst();
    // Writes are counted from 1, so the fault hits the query sent next. The first part is due at
    // 1000 microseconds and the rest at 1000 + 7000 = 8000.
    Box().InjectFault({.kind = EFault::SplitReply, .atWrite = 1, .splitAt = GetParam().splitAt, .delayMicros = DELAY});
    EXPECT_EQ(Exchange(handle, VERSION_QUERY), GetParam().first);
    m_clock.Spend(DELAY - 1);
    Bytes all = GetParam().first;
    const Bytes rest = TakeQueued(handle);
    // What was read early is kept together with what comes later, so the final comparison checks
    // order as well as content, whichever part a byte came in.
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(all, GetParam().first) << "nothing of the rest before its time";
    m_clock.Spend(1);
    const Bytes late = TakeQueued(handle);
    all.insert(all.end(), late.begin(), late.end());
    EXPECT_EQ(all, VERSION_REPLY);
    // Only that write's answer is split.
    EXPECT_EQ(Exchange(handle, VERSION_QUERY), VERSION_REPLY);
}

INSTANTIATE_TEST_SUITE_P(Splits, EmulatedSplitReply, ::testing::ValuesIn(SPLITS), test::SRowName());

struct SBlockingReadCase {
    const char* name;
    std::uint64_t restDelayMicros; // the last two bytes of the version reply
    std::uint32_t expectedRead;
    std::uint64_t expectedWaitMicros;
};

constexpr std::uint32_t READ_TIMEOUT_MS = 50;

// Both rows start with two bytes queued and ask for four. With the rest 20 ms away the read
// returns 4 bytes after 20 ms; with the rest 80 ms away it gives up at 50 ms and returns the 2 it
// has.
const SBlockingReadCase BLOCKING_READS[] = {
    {.name = "rest comes within the timeout",
     .restDelayMicros = 20'000,
     .expectedRead = 4,
     .expectedWaitMicros = 20'000},
    {.name = "rest comes after the timeout",
     .restDelayMicros = 80'000,
     .expectedRead = 2,
     .expectedWaitMicros = READ_TIMEOUT_MS * 1000},
};

class EmulatedBlockingRead : public EmulatedBoxTest, public ::testing::WithParamInterface<SBlockingReadCase> { };

// A read that asks for more than has arrived blocks, as the chip's driver
// does, until the bytes come or its timeout passes, and takes what is there.
TEST_P(EmulatedBlockingRead, ReadOfBytesNotThereYetWaitsUpToItsTimeout)
{
    const SBlockingReadCase& c = GetParam();
    MakeBox();
    const UsbHandle handle = OpenFirst();
    // Without this call a read would not wait for missing bytes, and there would be no blocking to
    // measure.
    ASSERT_EQ(Box().SetTimeouts(READ_TIMEOUT_MS, READ_TIMEOUT_MS), USB_SUCCESS);
    Box().InjectFault({.kind = EFault::SplitReply, .atWrite = 1, .splitAt = 2, .delayMicros = c.restDelayMicros});
    ASSERT_EQ(Send(handle, VERSION_QUERY), USB_SUCCESS);
    // The rest's delay counts from the moment the first two bytes are due. Moving the clock
    // exactly there lets the measured wait equal restDelayMicros without the latency in it.
    m_clock.Spend(LATENCY_MICROS);
    ASSERT_EQ(Queued(handle), 2u);
    const std::uint64_t start = m_clock.NowMicros();
    Bytes answer(4, 0);
    std::uint32_t read = 0;
    EXPECT_EQ(Box().Read(handle, answer.data(), 4, read), USB_SUCCESS);
    EXPECT_EQ(read, c.expectedRead);
    EXPECT_EQ(m_clock.NowMicros() - start, c.expectedWaitMicros);
    // Only the bytes reported as read are compared; after a timeout the tail of the buffer still
    // holds its zero fill.
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + read), Bytes(VERSION_REPLY.begin(), VERSION_REPLY.begin() + read));
}

INSTANTIATE_TEST_SUITE_P(Reads, EmulatedBlockingRead, ::testing::ValuesIn(BLOCKING_READS), test::SRowName());

TEST_F(EmulatedBoxTest, AnswersStayInOrderAndInjectedBytesArriveAtOnce)
{
    MakeBox();
    const UsbHandle handle = OpenFirst();
    Box().InjectRxBytes({0xAB});
    EXPECT_EQ(TakeQueued(handle), Bytes{0xAB});
    // A slow erase answer holds back the quick answer written after it.
    ASSERT_EQ(Send(handle, {CMD_BOOTLOADER}), USB_SUCCESS);
    // The erase is accepted only as part of this sequence of handshake, start and erase. The sends
    // cost no time, so the four commands are all written at clock 0.
    ASSERT_EQ(Send(handle, {CMD_START_UPDATE}), USB_SUCCESS);
    ASSERT_EQ(Send(handle, {CMD_ERASE_FLASH}), USB_SUCCESS);
    ASSERT_EQ(Send(handle, {CMD_BOX_VERSION}), USB_SUCCESS);
    m_clock.Spend(LATENCY_MICROS);
    EXPECT_EQ(TakeQueued(handle), (Bytes{REPLY_BOOTLOADER, REPLY_READY}));
    // Five bytes are the erase acknowledgement and the four of the version reply. The wait can end
    // early only because the erase finishes within the 100 ms pause.
    Box().WaitForRxQueue(handle, 5, 100);
    // The erase time runs from the write at clock 0, with no reply latency added on top. The
    // version answer, ready much earlier by itself, becomes readable at the same moment.
    EXPECT_EQ(m_clock.NowMicros(), Box().Config().escEraseMs * 1000u);
    EXPECT_EQ(TakeQueued(handle), (Bytes{REPLY_ACK, 0xEE, 0x46, 0x01, 0x26}));
}

// Reply latency in microseconds for the wait cases, far below the 100 ms pause, so that an early
// wake and a full pause end at clearly different times.
constexpr std::uint64_t DUE = 5000;

struct SWaitCase {
    const char* name;
    bool earlyWake;
    std::uint32_t minBytes;
    std::uint64_t advanceFirst; // time spent after the write, before the wait
    std::uint64_t expectedEnd;  // clock after the wait
    // Puts one byte in the queue before the query is written. It counts towards minBytes, so a
    // wait for 2 still needs the first byte of the reply.
    bool unaskedByteFirst = false;
};

// The wait is given a pause of 100 ms, hence an end at 100000 where the awaited bytes never
// suffice or early wake is off. With 6000 spent first, the reply due at 5000 is already queued and
// the clock must stay at 6000.
const SWaitCase WAITS[] = {
    {.name = "wakes at the reply's due time", .earlyWake = true, .minBytes = 1, .advanceFirst = 0, .expectedEnd = DUE},
    {.name = "wakes once all awaited bytes are due",
     .earlyWake = true,
     .minBytes = 4,
     .advanceFirst = 0,
     .expectedEnd = DUE},
    {.name = "more bytes than will come: full pause",
     .earlyWake = true,
     .minBytes = 5,
     .advanceFirst = 0,
     .expectedEnd = 100000},
    {.name = "bytes already there: no sleep",
     .earlyWake = true,
     .minBytes = 4,
     .advanceFirst = 6000,
     .expectedEnd = 6000},
    {.name = "without early wake: full pause",
     .earlyWake = false,
     .minBytes = 1,
     .advanceFirst = 0,
     .expectedEnd = 100000},
    {.name = "an early byte alone does not end the wait",
     .earlyWake = true,
     .minBytes = 2,
     .advanceFirst = 0,
     .expectedEnd = DUE,
     .unaskedByteFirst = true},
};

class EmulatedBoxWait : public EmulatedBoxTest, public ::testing::WithParamInterface<SWaitCase> { };

TEST_P(EmulatedBoxWait, WaitForRxQueueEndsWhenTheBytesAreDueOrAfterThePause)
{
    const SWaitCase& c = GetParam();
    SEmulatedBoxConfig config;
    config.replyLatencyMicros = DUE;
    config.queryCostMicros = 0;
    config.earlyWake = c.earlyWake;
    MakeBox(config);
    UsbHandle handle = INVALID_HANDLE;
    ASSERT_EQ(Box().Open(0, handle), USB_SUCCESS);
    if (c.unaskedByteFirst)
        Box().InjectRxBytes({0xAB});
    std::uint32_t written = 0;
    ASSERT_EQ(Box().Write(handle, &CMD_BOX_VERSION, 1, written), USB_SUCCESS);
    m_clock.Spend(c.advanceFirst);
    Box().WaitForRxQueue(handle, c.minBytes, 100);
    EXPECT_EQ(m_clock.NowMicros(), c.expectedEnd);
    // Time moved with Spend does not count as sleep, so only the wait shows here: 6000 - 6000 = 0
    // when the bytes were already there, 5000 - 0 when it woke on the reply.
    EXPECT_EQ(m_clock.SleptMicros(), c.expectedEnd - c.advanceFirst);
}

INSTANTIATE_TEST_SUITE_P(Waits, EmulatedBoxWait, ::testing::ValuesIn(WAITS), test::SRowName());

// ---- jump and reset ----

TEST_F(EmulatedBoxTest, JumpSendsTheBoxAwayAndBringsItBackAsItsBootloader)
{
    MakeBox();
    const UsbHandle old = OpenFirst();
    // This answer is still pending when the jump is written. It must be lost with the old
    // connection and not turn up on the new handle.
    ASSERT_EQ(Send(old, {CMD_BOX_VERSION}), USB_SUCCESS);
    ASSERT_EQ(Send(old, JUMP), USB_SUCCESS);
    m_clock.Spend(LATENCY_MICROS);

    std::uint32_t queued = 0, queueStatus = 0;
    std::uint8_t byte = 0;
    // The old handle fails for query, read and write alike from the jump on, and not just once the
    // box is seen to be missing.
    EXPECT_NE(Box().CheckRxQueue(old, queued, queueStatus), USB_SUCCESS);
    EXPECT_NE(Box().Read(old, &byte, 1, queued), USB_SUCCESS);
    EXPECT_NE(Send(old, {CMD_BOX_VERSION}), USB_SUCCESS);

    // The restart is counted from the jump, and one latency has been spent since then, so it is
    // subtracted. One microsecond before the end the bus is still empty.
    const std::uint64_t away = std::uint64_t(Box().Config().restartMs) * 1000 - LATENCY_MICROS;
    m_clock.Spend(away - 1);
    EXPECT_EQ(DeviceCount(), 0u);
    EXPECT_FALSE(Box().IsPresent());
    m_clock.Spend(1);
    ASSERT_EQ(DeviceCount(), 1u);
    EXPECT_TRUE(Box().InBootloader());

    const UsbHandle fresh = OpenFirst();
    // A new handle value keeps the old one from reaching the restarted box by chance.
    EXPECT_NE(fresh, old);
    EXPECT_NE(Send(old, {CMD_IDENTIFY}), USB_SUCCESS);
    // The version answered before the jump is gone; the bootloader knows no 0xD9.
    EXPECT_EQ(Exchange(fresh, {CMD_BOX_VERSION}), Bytes{});
    const auto& id = Box().Config().identifyReply;
    EXPECT_EQ(Exchange(fresh, {CMD_IDENTIFY}), Bytes(id.begin(), id.end()));
}

TEST_F(EmulatedBoxTest, LinkReconnectsToTheBootloaderUnlessTheBoxStaysAwayTooLong)
{
    struct SCase {
        std::uint32_t restartMs;
        bool reconnects;
    };
    // The link waits up to 3000 ms inclusive, so the rows sit on both sides of that limit. Each
    // one gets a clock and a box of its own, because time spent and commands recorded in one row
    // would spoil the next.
    for (const SCase c : {SCase{300, true}, SCase{3000, true}, SCase{3001, false}}) {
        SCOPED_TRACE(c.restartMs);
        CVirtualClock clock;
        SEmulatedBoxConfig config;
        config.restartMs = c.restartMs;
        CEmulatedBox box(clock, config);
        CBoxLink link(box, clock);
        ASSERT_TRUE(link.OpenBox());
        EXPECT_EQ(link.JumpToBootloader(), c.reconnects);
        // This holds in the failing row too: the box does reach its bootloader, and it is only the
        // link that has stopped waiting.
        EXPECT_TRUE(box.InBootloader());
        if (c.reconnects) {
            EXPECT_EQ(link.m_bootInfo.signaturePage, BOOTLOADER_SIGNATURE_PAGE);
            // Reconnecting includes a single identify command, whose answer fills m_bootInfo. A
            // link that gave up must not have written anything after the jump.
            EXPECT_EQ(box.Transcript(), (std::vector<Bytes>{JUMP, {CMD_IDENTIFY}}));
        } else {
            EXPECT_EQ(box.Transcript(), std::vector<Bytes>{JUMP});
        }
    }
}

// ---- page bootloader ----

Bytes Keys(std::uint8_t k0 = FLASH_KEY0, std::uint8_t k1 = FLASH_KEY1) { return {CMD_SET_FLASH_KEYS, k0, k1}; }
Bytes SetPage(std::uint8_t page) { return {CMD_SET_PAGE, page}; }
// The index goes into the frame as given, while half % 2 picks which part of the page is copied,
// so even an index out of range yields a frame of full length. The page passed in must hold
// FLASH_PAGE_SIZE bytes.
Bytes HalfPage(std::uint8_t half, const Bytes& page)
{
    Bytes frame = {CMD_WRITE_HALF_PAGE, half};
    const auto from = page.begin() + (half % 2) * FLASH_HALF_PAGE;
    frame.insert(frame.end(), from, from + FLASH_HALF_PAGE);
    return frame;
}
// Values wrap at 256: Pattern(7, 3) starts 3, 10, 17, and byte 37 is 262, stored as 6. With an odd
// factor 256 neighbouring bytes all differ, so shifted data is noticed.
Bytes Pattern(int factor, int offset)
{
    Bytes page(FLASH_PAGE_SIZE);
    for (std::size_t i = 0; i < page.size(); ++i)
        page[i] = std::uint8_t(i * factor + offset);
    return page;
}
// Returns a copy, so it may be called on the temporary that BoxFlash() gives. The page must lie
// inside the flash passed in, as nothing checks it here.
Bytes PageOf(const Bytes& flash, std::size_t page)
{
    return Bytes(flash.begin() + page * FLASH_PAGE_SIZE, flash.begin() + (page + 1) * FLASH_PAGE_SIZE);
}
// The answer expected after a second half: two acknowledgements, then the CRC of the whole page
// with its high byte first. A CRC of 0x2189 is sent as 0x21, 0x89, which puts the low byte at
// index 3.
Bytes CrcAnswer(const Bytes& page)
{
    const std::uint16_t crc = Crc16Kermit(page.data(), page.size());
    return {PAGE_ACK_OK, PAGE_ACK_OK, std::uint8_t(crc >> 8), std::uint8_t(crc & 0xFF)};
}

class EmulatedBootloaderTest : public EmulatedBoxTest {
protected:
    // Starting directly in the bootloader spares these tests the jump, the restart and the change
    // of handle.
    void SetUp() override
    {
        SEmulatedBoxConfig config = ExactConfig();
        config.startInBootloader = true;
        MakeBox(config);
        m_hBox = OpenFirst();
    }

    // Set page, erase, both halves; returns the answer to the second half.
    Bytes ProgramPage(std::uint8_t page, const Bytes& data, bool erase = true)
    {
        // The keys must have been accepted before, or the erase is refused. This makes four
        // writes, or three without the erase, and a fault aimed at the second half relies on that
        // count.
        EXPECT_EQ(Exchange(m_hBox, SetPage(page)), Bytes{PAGE_ACK_OK});
        if (erase) {
            EXPECT_EQ(Exchange(m_hBox, {CMD_ERASE_PAGE}), Bytes{PAGE_ACK_OK});
        }
        // The first half gets acknowledgements only; the CRC covers the full page and so has to
        // wait for the second half.
        EXPECT_EQ(Exchange(m_hBox, HalfPage(0, data)), (Bytes{PAGE_ACK_OK, PAGE_ACK_OK}));
        return Exchange(m_hBox, HalfPage(1, data));
    }

    // Good until the box restarts: after CMD_DONE writes to it fail, and a new handle has to be
    // opened.
    UsbHandle m_hBox = INVALID_HANDLE;
};

TEST_F(EmulatedBootloaderTest, StartsWithoutSignatureAndAnswersIdentify)
{
    EXPECT_TRUE(Box().InBootloader());
    EXPECT_FALSE(Box().BoxSignatureValid());
    EXPECT_EQ(Exchange(m_hBox, {CMD_IDENTIFY}), (Bytes{0x02, 0x0C, 0x10, 0x01, 0x00, 0x00, 0x00, 0x3E, 0x00}));
}

TEST_F(EmulatedBootloaderTest, ProgrammedPageHoldsTheDataAndItsCrcIsSent)
{
    Box().SetBoxFlash(Bytes(FLASH_IMAGE_SIZE, 0x00)); // erase must matter
    const Bytes data = Pattern(7, 3);
    EXPECT_EQ(Exchange(m_hBox, Keys()), Bytes{PAGE_ACK_OK});
    // Page 10 is the first page after the bootloader's own, which makes page 9 the neighbour that
    // matters most. Had the erase reached either neighbour, its zeros would have turned into 0xFF.
    EXPECT_EQ(ProgramPage(10, data), CrcAnswer(data));

    const Bytes flash = Box().BoxFlash();
    ASSERT_EQ(flash.size(), FLASH_IMAGE_SIZE);
    EXPECT_EQ(PageOf(flash, 10), data);
    EXPECT_EQ(PageOf(flash, 11), Bytes(FLASH_PAGE_SIZE, 0x00));
    EXPECT_EQ(PageOf(flash, 9), Bytes(FLASH_PAGE_SIZE, 0x00));
}

TEST_F(EmulatedBootloaderTest, WritingWithoutEraseCanOnlyClearBits)
{
    const Bytes first = Pattern(7, 3);
    const Bytes second = Pattern(13, 0x5A);
    Bytes both(FLASH_PAGE_SIZE);
    // Programming turns ones into zeros but never back, so the result is the AND of both patterns.
    // For byte 0 that is 0x03 & 0x5A = 0x02.
    for (std::size_t i = 0; i < both.size(); ++i)
        both[i] = first[i] & second[i];
    // If the AND equalled the first pattern, a second write that did nothing would pass unnoticed.
    ASSERT_NE(both, first);

    ASSERT_EQ(Exchange(m_hBox, Keys()), Bytes{PAGE_ACK_OK});
    ProgramPage(62, first);
    // The CRC sent is that of the flash contents after the write, not of the data received, which
    // is how a sender learns that the page was not erased.
    EXPECT_EQ(ProgramPage(62, second, false), CrcAnswer(both));
    EXPECT_EQ(PageOf(Box().BoxFlash(), 62), both);
}

struct SRefusal {
    const char* name;
    // Empty means that no key frame is sent at all, which differs from sending a wrong pair.
    Bytes keys;
    std::uint8_t page;
    std::uint8_t half;
    Bytes eraseAnswer;
    Bytes writeAnswer;
};

const Bytes REFUSED = {0x01};
const Bytes BOTH_REFUSED = {0x01, 0x01};

// Pages 9 and 126 lie outside the range that may be changed, before and after it. In the last row
// keys and page are right, so the erase succeeds and only the write is refused, for its half
// index.
const SRefusal REFUSALS[] = {
    {.name = "no keys", .keys = {}, .page = 10, .half = 0, .eraseAnswer = REFUSED, .writeAnswer = BOTH_REFUSED},
    {.name = "wrong second key",
     .keys = Keys(FLASH_KEY0, 0x00),
     .page = 10,
     .half = 0,
     .eraseAnswer = REFUSED,
     .writeAnswer = BOTH_REFUSED},
    {.name = "keys cleared",
     .keys = Keys(0x00, 0x00),
     .page = 10,
     .half = 0,
     .eraseAnswer = REFUSED,
     .writeAnswer = BOTH_REFUSED},
    {.name = "bootloader page",
     .keys = Keys(),
     .page = 9,
     .half = 0,
     .eraseAnswer = REFUSED,
     .writeAnswer = BOTH_REFUSED},
    {.name = "beyond the flash",
     .keys = Keys(),
     .page = 126,
     .half = 0,
     .eraseAnswer = REFUSED,
     .writeAnswer = BOTH_REFUSED},
    {.name = "half index 2",
     .keys = Keys(),
     .page = 10,
     .half = 2,
     .eraseAnswer = {PAGE_ACK_OK},
     .writeAnswer = BOTH_REFUSED},
};

class EmulatedBootloaderRefusal : public EmulatedBootloaderTest, public ::testing::WithParamInterface<SRefusal> { };

TEST_P(EmulatedBootloaderRefusal, RefusesToEraseOrWriteWithoutKeysOrOutsideTheApplication)
{
    const SRefusal& c = GetParam();
    Box().SetBoxFlash(Bytes(FLASH_IMAGE_SIZE, 0x00));
    if (!c.keys.empty()) {
        ASSERT_EQ(Exchange(m_hBox, Keys()), Bytes{PAGE_ACK_OK});
    }
    // A row with a wrong pair first unlocks with the right one, so a refusal afterwards shows that
    // the wrong pair locked the flash again.
    if (!c.keys.empty() && c.keys != Keys()) {
        ASSERT_EQ(Exchange(m_hBox, c.keys), Bytes{PAGE_ACK_OK});
    }
    // Choosing a page is acknowledged even when it is out of bounds; the limits are applied when
    // the erase or the write comes.
    ASSERT_EQ(Exchange(m_hBox, SetPage(c.page)), Bytes{PAGE_ACK_OK});
    EXPECT_EQ(Exchange(m_hBox, {CMD_ERASE_PAGE}), c.eraseAnswer);
    Bytes frame = HalfPage(0, Bytes(FLASH_PAGE_SIZE, 0x00));
    frame[1] = c.half;
    EXPECT_EQ(Exchange(m_hBox, frame), c.writeAnswer);
    Bytes expected(FLASH_IMAGE_SIZE, 0x00);
    // Where the erase was accepted, the page must read 0xFF throughout. The zeros in the refused
    // write would have cleared it, so this also proves that none of them were stored.
    if (c.eraseAnswer == Bytes{PAGE_ACK_OK})
        std::fill_n(expected.begin() + c.page * FLASH_PAGE_SIZE, FLASH_PAGE_SIZE, 0xFF);
    EXPECT_EQ(Box().BoxFlash(), expected);
}

INSTANTIATE_TEST_SUITE_P(Frames, EmulatedBootloaderRefusal, ::testing::ValuesIn(REFUSALS), test::SRowName());

struct SDone {
    const char* name;
    bool withKeys;
    Bytes signatureAnswer;
    bool application;
    // What the signature's two bytes hold before it is written: flash that
    // was not erased keeps bits the write cannot set.
    Bytes before = {0xFF, 0xFF};
};

const SDone DONES[] = {
    {.name = "signed", .withKeys = true, .signatureAnswer = {PAGE_ACK_OK}, .application = true},
    {.name = "no keys", .withKeys = false, .signatureAnswer = {0x01}, .application = false},
    {.name = "over unerased zeros",
     .withKeys = true,
     .signatureAnswer = {0x01},
     .application = false,
     .before = {0x00, 0x00}},
    {.name = "over one unerased byte",
     .withKeys = true,
     .signatureAnswer = {0x01},
     .application = false,
     .before = {0xFF, 0x00}},
};

class EmulatedBootloaderDone : public EmulatedBootloaderTest, public ::testing::WithParamInterface<SDone> { };

// The bootloader answers the signature write with what it reads back.
TEST_P(EmulatedBootloaderDone, RestartsIntoTheApplicationOnlyOverAValidSignature)
{
    const SDone& c = GetParam();
    const Bytes signature = {CMD_WRITE_SIGNATURE, VALIDATION_SIGNATURE[0], VALIDATION_SIGNATURE[1]};
    // The flash is read, changed in two bytes and put back, so the rest keeps its contents. The
    // position is the start of the signature page plus the offset within it.
    Bytes flash = Box().BoxFlash();
    std::copy(c.before.begin(), c.before.end(),
              flash.begin() + BOOTLOADER_SIGNATURE_PAGE * FLASH_PAGE_SIZE + SIGNATURE_OFFSET_IN_PAGE);
    Box().SetBoxFlash(flash);
    if (c.withKeys) {
        ASSERT_EQ(Exchange(m_hBox, Keys()), Bytes{PAGE_ACK_OK});
    }
    EXPECT_EQ(Exchange(m_hBox, signature), c.signatureAnswer);
    // The signature counts as valid only if both bytes read back correctly; one byte that cannot
    // be set is enough to fail it.
    EXPECT_EQ(Box().BoxSignatureValid(), c.application);

    const std::uint64_t start = m_clock.NowMicros();
    ASSERT_EQ(Send(m_hBox, {CMD_DONE}), USB_SUCCESS);
    EXPECT_NE(Send(m_hBox, {CMD_IDENTIFY}), USB_SUCCESS);
    // The target is an absolute time taken from before CMD_DONE, one microsecond short of the
    // restart, so the device must still be missing.
    m_clock.SleepUntilMicros(start + std::uint64_t(Box().Config().restartMs) * 1000 - 1);
    EXPECT_EQ(DeviceCount(), 0u);
    m_clock.Spend(1);
    ASSERT_EQ(DeviceCount(), 1u);
    // Without a valid signature the box comes back as its bootloader, where the version query
    // stays unanswered.
    EXPECT_EQ(Box().InBootloader(), !c.application);
    const UsbHandle handle = OpenFirst();
    EXPECT_EQ(Exchange(handle, {CMD_BOX_VERSION}), c.application ? VERSION_REPLY : Bytes{});
}

INSTANTIATE_TEST_SUITE_P(Signatures, EmulatedBootloaderDone, ::testing::ValuesIn(DONES), test::SRowName());

TEST_F(EmulatedBootloaderTest, FrameCutShortByItsWriteIsDroppedUnanswered)
{
    ASSERT_EQ(Exchange(m_hBox, Keys()), Bytes{PAGE_ACK_OK});
    // The fault is placed relative to the writes made so far, here on the very next one. It loses
    // the last byte, so one of the frame's two bytes is written while the call still reports
    // success.
    Box().InjectFault({EFault::ShortWrite, Box().WriteCount() + 1, 0});
    std::uint32_t written = 0;
    ASSERT_EQ(Send(m_hBox, SetPage(10), &written), USB_SUCCESS);
    EXPECT_EQ(written, 1u);
    m_clock.Spend(LATENCY_MICROS);
    EXPECT_EQ(Queued(m_hBox), 0u);
    // The next write is a frame of its own, not the missing page number: the
    // erase acts on page 0, the bootloader's own, and is refused.
    EXPECT_EQ(Exchange(m_hBox, {CMD_ERASE_PAGE}), Bytes{0x01});
    // A signature split over two writes is two broken frames.
    EXPECT_EQ(Exchange(m_hBox, {CMD_WRITE_SIGNATURE, VALIDATION_SIGNATURE[0]}), Bytes{});
    EXPECT_EQ(Exchange(m_hBox, {VALIDATION_SIGNATURE[1]}), Bytes{});
    EXPECT_FALSE(Box().BoxSignatureValid());
    // Unknown bytes are dropped, and whole frames in one write are all taken.
    EXPECT_EQ(Exchange(m_hBox, {0xD9, 0x42, CMD_SET_PAGE, 10, CMD_ERASE_PAGE}), (Bytes{PAGE_ACK_OK, PAGE_ACK_OK}));
}

TEST_F(EmulatedBootloaderTest, CorruptCrcInvertsTheLowByteOfThatPageOnly)
{
    const Bytes data = Pattern(5, 1);
    ASSERT_EQ(Exchange(m_hBox, Keys()), Bytes{PAGE_ACK_OK});
    // Set page, erase and half 0 come first; the fault hits half 1.
    Box().InjectFault({EFault::CorruptCrc, Box().WriteCount() + 4, 0});
    Bytes corrupted = CrcAnswer(data);
    // Index 3 is the low CRC byte in the answer. Inverting it turns 0x89 into 0x76, for example,
    // so it can never match by chance.
    corrupted[3] ^= 0xFF;
    EXPECT_EQ(ProgramPage(20, data), corrupted);
    EXPECT_EQ(ProgramPage(21, data), CrcAnswer(data));
    // Only the answer was altered; the page itself was programmed correctly.
    EXPECT_EQ(PageOf(Box().BoxFlash(), 20), data);
}

// ---- ESC ----

// ---- faults ----

struct SFaultCase {
    const char* name;
    SFault fault; // always at write 1
    Bytes command;
    UsbStatus status;
    std::uint32_t written;
    bool queryFailsOnce = false;
    bool readShortOnce = false;
    // The bytes expected in total, also when a short read spreads them over two calls. Empty means
    // that no answer may come.
    Bytes reply = {};
    bool boxStays = true;
};

// A box running its application does not answer this command or restart on it, which makes it the
// case where the injected byte is the only reply.
const Bytes DONE = {CMD_DONE};

// A write error and an unplug look the same to the writer, an error with 0 bytes written; they
// differ in whether the box is still there for the next write.
const SFaultCase FAULTS[] = {
    {.name = "no reply",
     .fault = {EFault::NoReply, 1, 0},
     .command = VERSION_QUERY,
     .status = USB_SUCCESS,
     .written = 1},
    {.name = "wrong first byte",
     .fault = {EFault::ReplyByte, 1, 0x55},
     .command = VERSION_QUERY,
     .status = USB_SUCCESS,
     .written = 1,
     .reply = {0x55, 0x46, 0x01, 0x26}},
    {.name = "byte where none was due",
     .fault = {EFault::ReplyByte, 1, 0x55},
     .command = DONE,
     .status = USB_SUCCESS,
     .written = 1,
     .reply = {0x55}},
    {.name = "write error",
     .fault = {EFault::WriteError, 1, 0},
     .command = VERSION_QUERY,
     .status = USB_ERROR,
     .written = 0},
    {.name = "short jump is no jump",
     .fault = {EFault::ShortWrite, 1, 0},
     .command = JUMP,
     .status = USB_SUCCESS,
     .written = 5},
    {.name = "failed query",
     .fault = {EFault::QueryError, 1, 0},
     .command = VERSION_QUERY,
     .status = USB_SUCCESS,
     .written = 1,
     .queryFailsOnce = true,
     .reply = VERSION_REPLY},
    {.name = "short read",
     .fault = {EFault::ShortRead, 1, 0},
     .command = VERSION_QUERY,
     .status = USB_SUCCESS,
     .written = 1,
     .readShortOnce = true,
     .reply = VERSION_REPLY},
    {.name = "unplug",
     .fault = {EFault::Unplug, 1, 0},
     .command = VERSION_QUERY,
     .status = USB_ERROR,
     .written = 0,
     .boxStays = false},
};

class EmulatedBoxFault : public EmulatedBoxTest, public ::testing::WithParamInterface<SFaultCase> { };

TEST_P(EmulatedBoxFault, HitsOnlyTheWriteItIsInjectedAt)
{
    const SFaultCase& c = GetParam();
    MakeBox();
    const UsbHandle handle = OpenFirst();
    Box().InjectFault(c.fault);
    std::uint32_t written = 99;
    EXPECT_EQ(Send(handle, c.command, &written), c.status);
    EXPECT_EQ(written, c.written);
    // The transcript keeps the whole command as it was handed over, even if the write failed or
    // was cut short.
    EXPECT_EQ(Box().Transcript(), std::vector<Bytes>{c.command});
    m_clock.Spend(LATENCY_MICROS);

    std::uint32_t queued = 0, queueStatus = 0;
    if (!c.boxStays) {
        EXPECT_FALSE(Box().IsPresent());
        EXPECT_NE(Box().CheckRxQueue(handle, queued, queueStatus), USB_SUCCESS);
        EXPECT_NE(Send(handle, VERSION_QUERY), USB_SUCCESS);
        return;
    }
    // The first query uses up a query fault and the second must then succeed. The reply stays
    // queued through the failure.
    EXPECT_EQ(Box().CheckRxQueue(handle, queued, queueStatus) != USB_SUCCESS, c.queryFailsOnce);
    ASSERT_EQ(Box().CheckRxQueue(handle, queued, queueStatus), USB_SUCCESS);
    ASSERT_EQ(queued, c.reply.size());
    Bytes got(queued);
    std::uint32_t read = 0;
    ASSERT_EQ(Box().Read(handle, got.data(), queued, read), USB_SUCCESS);
    // A short read leaves out one byte, giving 3 of 4, and that byte must still be readable by the
    // next call.
    EXPECT_EQ(read, c.readShortOnce ? queued - 1 : queued);
    got.resize(read);
    const Bytes rest = TakeQueued(handle);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, c.reply);

    // The second write gets its normal reply, so the fault is spent after one hit. The version
    // answer also shows that neither the shortened jump nor CMD_DONE moved the box out of its
    // application.
    EXPECT_EQ(Exchange(handle, VERSION_QUERY), VERSION_REPLY);
    EXPECT_FALSE(Box().InBootloader());
}

INSTANTIATE_TEST_SUITE_P(Faults, EmulatedBoxFault, ::testing::ValuesIn(FAULTS), test::SRowName());

} // namespace
} // namespace quarn::test
