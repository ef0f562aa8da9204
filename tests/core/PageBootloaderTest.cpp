// The page-bootloader primitives against a scripted device whose answers
// arrive at chosen times: the frames on the wire, the 100 ms waits on the
// tick, silence taken as an acknowledgement, and the half-page rules of
// WriteFlashPage (skipped halves, query failures that do not stop the page,
// the CRC read on a count already known).

#include "RowName.h"
#include "ScriptedUsb.h"

#include "link/BoxLink.h"
#include "update/Crc16Kermit.h"
#include "update/PageBootloader.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

using namespace quarn;
using namespace quarn::test;

namespace {

using Frame = std::vector<std::uint8_t>;

constexpr std::uint64_t QUICK = 200;            // µs: a prompt answer
constexpr std::uint64_t LIMIT_MICROS = 100'000; // the 100 ms answer limit

// One chunk, due QUICK µs after the write it answers. An Answer is a list of such chunks, and each
// chunk's time counts from the write, not from the chunk before it.
Answer Now(Frame bytes) { return {{QUICK, std::move(bytes)}}; }
Answer After(std::uint64_t micros, Frame bytes) { return {{micros, std::move(bytes)}}; }
// No chunks at all. Queued between other answers it still uses up one write's turn, so in {ACK,
// ACK, SILENT, CRC_ANSWER} the fourth write gets the CRC.
const Answer SILENT = {};

// The page the tests write, with bytes that differ along it.
std::array<std::uint8_t, FLASH_PAGE_SIZE> TestPage()
{
    // i * 31 + 5 is cut to 8 bits: bytes 0, 1 and 2 are 5, 36 and 67, and byte 9 is 284 - 256 =
    // 28. As 31 is odd, no value repeats within 256 bytes, so shifted or swapped data shows in a
    // frame comparison.
    std::array<std::uint8_t, FLASH_PAGE_SIZE> page{};
    for (std::size_t i = 0; i < page.size(); ++i)
        page[i] = std::uint8_t(i * 31 + 5);
    return page;
}

std::uint16_t TestPageCrc()
{
    const std::array<std::uint8_t, FLASH_PAGE_SIZE> page = TestPage();
    return Crc16Kermit(page.data(), page.size());
}

class PageBootloaderTest : public ::testing::Test {
protected:
    // The origin is the tick value at which the clock starts. PageBootloaderWrapTest passes one
    // close to the 32-bit limit; the other tests start at 0.
    explicit PageBootloaderTest(std::uint32_t tickOrigin = 0)
        : m_clock(tickOrigin)
    {
    }

    void SetUp() override
    {
        // The handle is set directly instead of opening the link, so the call log starts empty and
        // a test can count calls from its own first one.
        m_link.m_hDevice = CScriptedUsb::HANDLE;
        m_page = TestPage();
        m_nCrc = TestPageCrc();
    }

    // The answer to half 1 when all goes well, in a single chunk: two acknowledgements, then the
    // CRC with its high byte first. A CRC of 0x1234 would end the answer with 0x12, 0x34.
    Answer HalfOneWithCrc() const
    {
        return Now({PAGE_ACK_OK, PAGE_ACK_OK, std::uint8_t(m_nCrc >> 8), std::uint8_t(m_nCrc & 0xFF)});
    }
    // The command, the half's number, then that half's bytes: half 0 starts at offset 0 of the
    // page, half 1 at FLASH_HALF_PAGE. Only 0 and 1 are valid, as a larger number would run past
    // the end of m_page.
    Frame HalfFrame(std::uint8_t half) const
    {
        Frame frame = {CMD_WRITE_HALF_PAGE, half};
        frame.insert(frame.end(), m_page.begin() + half * FLASH_HALF_PAGE,
                     m_page.begin() + (half + 1) * FLASH_HALF_PAGE);
        return frame;
    }
    // Page 10 is also the page number in the expected set-page frames, so the two must change
    // together.
    bool WritePage(std::optional<std::uint16_t>& crc) { return m_bootloader.WriteFlashPage(10, m_page, crc); }

    // Calls from the first one after write number `write` (counted from 1).
    std::vector<SCall> CallsAfterWrite(std::size_t write) const
    {
        const std::vector<SCall>& calls = m_usb.Calls();
        std::size_t seen = 0;
        // The && lets `seen` grow on writes alone, not on queries or reads. The result runs to the
        // end of the log and so includes later writes and what followed them.
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (calls[i].kind == ECall::Write && ++seen == write)
                return {calls.begin() + std::ptrdiff_t(i) + 1, calls.end()};
        // Empty also when there were fewer writes than asked for. A test that expects no calls
        // here has to check the number of writes as well.
        return {};
    }
    std::vector<SCall> ReadsOf(const std::vector<SCall>& calls) const
    {
        std::vector<SCall> reads;
        for (const SCall& call : calls)
            if (call.kind == ECall::Read)
                reads.push_back(call);
        return reads;
    }

    // The order of these four matters: members are built in the order they are declared, and each
    // of the next three is given references to the ones above it.
    CVirtualClock m_clock;
    CScriptedUsb m_usb{m_clock};
    CBoxLink m_link{m_usb, m_clock};
    CPageBootloader m_bootloader{m_link};
    std::array<std::uint8_t, FLASH_PAGE_SIZE> m_page{};
    std::uint16_t m_nCrc = 0;
};

} // namespace

namespace {

// In each row bytesRead and leftQueued add up to the length of the answer: WaitAck takes at most
// one byte, and a failed query or read takes none. Silence gives true but a failed query gives
// false, even when no byte would have come.
struct SWaitAck {
    const char* name;
    Answer answer;
    bool failFirstQuery = false;
    bool failRead = false;
    bool result;
    std::uint32_t bytesRead;  // by WaitAck
    std::uint32_t leftQueued; // still queued once the answer is due
};

const SWaitAck WAIT_ACKS[] = {
    {.name = "prompt 0x00", .answer = Now({0x00}), .result = true, .bytesRead = 1, .leftQueued = 0},
    {.name = "0x00 after 99 ms", .answer = After(99'000, {0x00}), .result = true, .bytesRead = 1, .leftQueued = 0},
    {.name = "0x00 after 101 ms is not waited for",
     .answer = After(101'000, {0x00}),
     .result = true,
     .bytesRead = 0,
     .leftQueued = 1},
    {.name = "silence", .answer = SILENT, .result = true, .bytesRead = 0, .leftQueued = 0},
    {.name = "0x01", .answer = Now({0x01}), .result = false, .bytesRead = 1, .leftQueued = 0},
    {.name = "0xFF", .answer = Now({0xFF}), .result = false, .bytesRead = 1, .leftQueued = 0},
    {.name = "only the first byte counts",
     .answer = Now({0x00, 0x7F}),
     .result = true,
     .bytesRead = 1,
     .leftQueued = 1},
    {.name = "a failed query, then the ack",
     .answer = Now({0x00}),
     .failFirstQuery = true,
     .result = false,
     .bytesRead = 0,
     .leftQueued = 1},
    {.name = "a failed query and silence",
     .answer = SILENT,
     .failFirstQuery = true,
     .result = false,
     .bytesRead = 0,
     .leftQueued = 0},
    {.name = "a failed read",
     .answer = Now({0x00}),
     .failRead = true,
     .result = false,
     .bytesRead = 0,
     .leftQueued = 1},
};

class PageBootloaderWaitAck : public PageBootloaderTest, public ::testing::WithParamInterface<SWaitAck> { };

} // namespace

TEST_P(PageBootloaderWaitAck, JudgesTheFirstByteWithinTheLimit)
{
    const SWaitAck& c = GetParam();
    m_usb.QueueAnswer(c.answer);
    if (c.failFirstQuery)
        m_usb.FailQueriesAfterWrite(1, 1);
    if (c.failRead)
        m_usb.FailReadAfterWrite(1);
    // WaitAck sends nothing itself, so the test makes the write that the answer belongs to. It is
    // write number 1, which the faults above refer to.
    const std::uint8_t frame[] = {CMD_SET_PAGE, 10};
    std::uint32_t written = 0;
    ASSERT_EQ(m_usb.Write(CScriptedUsb::HANDLE, frame, 2, written), USB_SUCCESS);

    EXPECT_EQ(m_bootloader.WaitAck(), c.result);
    std::uint32_t bytesRead = 0;
    // Adds up the bytes that reads delivered, not the number asked for, so a failed read adds
    // nothing.
    for (const SCall& call : ReadsOf(m_usb.Calls()))
        bytesRead += std::uint32_t(call.bytes.size());
    EXPECT_EQ(bytesRead, c.bytesRead);
    // Lets every scripted chunk fall due before the queue is counted. The answer at 101 ms comes
    // just after WaitAck has given up, and after a failed query even a prompt answer may not have
    // come yet.
    m_clock.Spend(LIMIT_MICROS);
    EXPECT_EQ(m_usb.QueuedNow(), c.leftQueued);
}

INSTANTIATE_TEST_SUITE_P(Answers, PageBootloaderWaitAck, ::testing::ValuesIn(WAIT_ACKS), SRowName());

TEST_F(PageBootloaderTest, SilentWaitLastsOneHundredTicksWithoutSpinning)
{
    m_usb.QueueAnswer(SILENT);
    ASSERT_TRUE(m_bootloader.SetFlashKeys(FLASH_KEY0, FLASH_KEY1));
    const std::vector<SCall> calls = CallsAfterWrite(1);
    // One query, a wait for the rest of the limit on the tick, one query at
    // the limit; each query takes its own time.
    ASSERT_EQ(2u, calls.size());
    // A call's time is taken when it ends, and the clock starts at 0, so the second query's time
    // holds the whole sleep and the cost of both queries.
    EXPECT_EQ(LIMIT_MICROS + 2 * CScriptedUsb::QUERY_COST_MICROS, calls[1].micros);
    // Counts only time spent asleep. Together with the two calls above it shows that the wait is
    // slept through, not spent polling.
    EXPECT_EQ(LIMIT_MICROS, m_clock.SleptMicros());
}

class PageBootloaderWrapTest : public PageBootloaderTest {
protected:
    // Starts at 0xFFFFFFD7, 41 ticks before the counter returns to 0. A wait of 100 ticks then
    // ends at tick 59, and the unsigned difference 59 - 0xFFFFFFD7 is still 100. A comparison with
    // an end tick of 59 would find the wait over at its start.
    PageBootloaderWrapTest()
        : PageBootloaderTest(0xFFFFFFFFu - 40)
    {
    }
};

TEST_F(PageBootloaderWrapTest, WaitSpansTheWrapOfTheTickCounter)
{
    m_usb.QueueAnswer(SILENT);
    ASSERT_TRUE(m_bootloader.SetFlashKeys(FLASH_KEY0, FLASH_KEY1));
    EXPECT_EQ(LIMIT_MICROS, m_clock.SleptMicros());
}

namespace {

struct SPrimitive {
    const char* name;
    bool (*call)(CPageBootloader& bootloader);
    // The frames expected on the wire, in order; their number also sets how many acknowledgements
    // the test queues.
    std::vector<Frame> frames;
};

// The command bytes stand here as numbers, not as CMD_ constants, so a changed constant fails a
// row. Erasing takes two frames because the erase command carries no page number: the page has to
// be selected first.
const SPrimitive PRIMITIVES[] = {
    {.name = "set page", .call = [](CPageBootloader& b) { return b.SetFlashPage(0x3E); }, .frames = {{0x01, 0x3E}}},
    {.name = "erase page",
     .call = [](CPageBootloader& b) { return b.EraseFlashPage(0x0A); },
     .frames = {{0x01, 0x0A}, {0x02}}},
    {.name = "set keys",
     .call = [](CPageBootloader& b) { return b.SetFlashKeys(0xA5, 0xF1); },
     .frames = {{0x06, 0xA5, 0xF1}}},
    {.name = "clear keys",
     .call = [](CPageBootloader& b) { return b.SetFlashKeys(0x00, 0x00); },
     .frames = {{0x06, 0x00, 0x00}}},
    {.name = "signature",
     .call = [](CPageBootloader& b) { return b.WriteSignature(); },
     .frames = {{0x07, VALIDATION_SIGNATURE[0], VALIDATION_SIGNATURE[1]}}},
};

class PageBootloaderPrimitive : public PageBootloaderTest, public ::testing::WithParamInterface<SPrimitive> { };

} // namespace

TEST_P(PageBootloaderPrimitive, SendsItsFrames)
{
    const SPrimitive& c = GetParam();
    // One acknowledgement per frame, since each frame waits for its own. With one missing the row
    // would still pass, as silence counts as success, but only after a full 100 ms wait.
    for (std::size_t i = 0; i < c.frames.size(); ++i)
        m_usb.QueueAnswer(Now({PAGE_ACK_OK}));
    EXPECT_TRUE(c.call(m_bootloader));
    EXPECT_EQ(m_usb.Writes(), c.frames);
}

INSTANTIATE_TEST_SUITE_P(Primitives, PageBootloaderPrimitive, ::testing::ValuesIn(PRIMITIVES), SRowName());

TEST_F(PageBootloaderTest, DoneIsSentAndNothingIsRead)
{
    // The queued byte gives a wrongly made read something to find. The single call checked below
    // rules out a query as well as a read.
    m_usb.QueueAnswer(Now({0x00}));
    m_bootloader.SendDone();
    EXPECT_EQ(m_usb.Writes(), (std::vector<Frame>{{CMD_DONE}}));
    EXPECT_EQ(m_usb.Calls().size(), 1u);
}

TEST_F(PageBootloaderTest, ClosedHandleSendsNothing)
{
    m_link.m_hDevice = INVALID_HANDLE;
    std::optional<std::uint16_t> crc;
    EXPECT_FALSE(m_bootloader.SetFlashPage(10));
    EXPECT_FALSE(m_bootloader.EraseFlashPage(10));
    EXPECT_FALSE(m_bootloader.SetFlashKeys(FLASH_KEY0, FLASH_KEY1));
    EXPECT_FALSE(m_bootloader.WriteSignature());
    EXPECT_FALSE(m_bootloader.WriteFlashPage(10, m_page, crc));
    m_bootloader.SendDone();
    EXPECT_TRUE(m_usb.Calls().empty());
    EXPECT_FALSE(crc.has_value());
}

TEST_F(PageBootloaderTest, FailedWriteEndsAtOnceWithoutWaiting)
{
    // Writes are numbered from 1. A failed write is still logged, which is why one call is
    // expected below, and why the `writes` counts in PAGE_WRITES include the write that failed.
    m_usb.FailWrite(1);
    EXPECT_FALSE(m_bootloader.SetFlashKeys(FLASH_KEY0, FLASH_KEY1));
    EXPECT_EQ(m_usb.Calls().size(), 1u);
}

TEST_F(PageBootloaderTest, EraseStopsWhenThePageIsNotSelected)
{
    // 0x01 refuses the set-page command. An erase sent after that would name no page, so it must
    // not go out.
    m_usb.QueueAnswer(Now({0x01}));
    EXPECT_FALSE(m_bootloader.EraseFlashPage(10));
    EXPECT_EQ(m_usb.Writes(), (std::vector<Frame>{{CMD_SET_PAGE, 10}}));
}

namespace {

// These constants are built from top to bottom as the program starts, and the later ones use the
// earlier: PAGE_CRC, then CRC_BYTES, then the answers made from them. Keep that order.
const Answer ACK = Now({PAGE_ACK_OK});
const Answer ACKS = Now({PAGE_ACK_OK, PAGE_ACK_OK});
const std::uint16_t PAGE_CRC = TestPageCrc();
const Frame CRC_BYTES = {std::uint8_t(PAGE_CRC >> 8), std::uint8_t(PAGE_CRC & 0xFF)};
// Both acknowledgements of half 1 and the page's CRC behind them.
const Answer CRC_ANSWER = Now({PAGE_ACK_OK, PAGE_ACK_OK, CRC_BYTES[0], CRC_BYTES[1]});
// Both acknowledgements of half 1 at once, the CRC 50 ms later.
const Answer CRC_AFTER_50_MS = {{QUICK, {0x00, 0x00}}, {50'000, CRC_BYTES}};

struct SPageWrite {
    const char* name;
    // One entry per write, in order. Writes beyond the end of the list get no answer, so an empty
    // list is a silent box.
    std::vector<Answer> answers;
    void (*faults)(CScriptedUsb& usb) = nullptr;
    bool result;
    // Kept apart from `result`, because a page can succeed without its CRC: a missing or late CRC
    // leaves the optional empty and the result true.
    bool crcArrives;
    std::size_t writes;
};

// Write numbers of one page: 1 set page, 2 erase, 3 half 0, 4 half 1. Read
// number 6 is the second acknowledgement of half 1, which the CRC follows.
const SPageWrite PAGE_WRITES[] = {
    {.name = "all answers", .answers = {ACK, ACK, ACKS, CRC_ANSWER}, .result = true, .crcArrives = true, .writes = 4},
    {.name = "silent box", .answers = {}, .result = true, .crcArrives = false, .writes = 4},
    {.name = "CRC 50 ms after its acknowledgement",
     .answers = {ACK, ACK, ACKS, CRC_AFTER_50_MS},
     .result = true,
     .crcArrives = true,
     .writes = 4},
    {.name = "CRC 150 ms after its acknowledgement",
     .answers = {ACK, ACK, ACKS, {{QUICK, {0x00, 0x00}}, {150'000, CRC_BYTES}}},
     .result = true,
     .crcArrives = false,
     .writes = 4},
    {.name = "first acknowledgement of half 0 missing",
     .answers = {ACK, ACK, SILENT, CRC_ANSWER},
     .result = true,
     .crcArrives = true,
     .writes = 4},
    {.name = "second acknowledgement of half 0 missing",
     .answers = {ACK, ACK, Now({0x00}), CRC_ANSWER},
     .result = true,
     .crcArrives = true,
     .writes = 4},
    {.name = "first acknowledgement of half 1 missing",
     .answers = {ACK, ACK, ACKS, SILENT},
     .result = true,
     .crcArrives = false,
     .writes = 4},
    {.name = "second acknowledgement of half 1 missing",
     .answers = {ACK, ACK, ACKS, Now({0x00})},
     .result = true,
     .crcArrives = false,
     .writes = 4},
    {.name = "set page refused", .answers = {Now({0x01})}, .result = false, .crcArrives = false, .writes = 1},
    {.name = "erase refused", .answers = {ACK, Now({0x02})}, .result = false, .crcArrives = false, .writes = 2},
    {.name = "first acknowledgement of half 0 refused",
     .answers = {ACK, ACK, Now({0x01, 0x00}), CRC_ANSWER},
     .result = false,
     .crcArrives = false,
     .writes = 3},
    {.name = "second acknowledgement of half 0 refused",
     .answers = {ACK, ACK, Now({0x00, 0x01}), CRC_ANSWER},
     .result = false,
     .crcArrives = false,
     .writes = 3},
    {.name = "second acknowledgement of half 1 refused",
     .answers = {ACK, ACK, ACKS, Now({0x00, 0x04, 0x12, 0x34})},
     .result = false,
     .crcArrives = false,
     .writes = 4},
    {.name = "half 0 cannot be written",
     .answers = {ACK, ACK},
     .faults = [](CScriptedUsb& usb) { usb.FailWrite(3); },
     .result = false,
     .crcArrives = false,
     .writes = 3},
    {.name = "half 1 cannot be written",
     .answers = {ACK, ACK, ACKS},
     .faults = [](CScriptedUsb& usb) { usb.FailWrite(4); },
     .result = false,
     .crcArrives = false,
     .writes = 4},
    {.name = "query fails in half 0: half 1 still sent",
     .answers = {ACK, ACK, ACKS, CRC_ANSWER},
     .faults = [](CScriptedUsb& usb) { usb.FailQueriesAfterWrite(3, 1); },
     .result = false,
     .crcArrives = false,
     .writes = 4},
    {.name = "query fails in half 1",
     .answers = {ACK, ACK, ACKS, CRC_ANSWER},
     .faults = [](CScriptedUsb& usb) { usb.FailQueriesAfterWrite(4, 1); },
     .result = false,
     .crcArrives = false,
     .writes = 4},
    {.name = "query fails while waiting for the CRC",
     .answers = {ACK, ACK, ACKS, CRC_AFTER_50_MS},
     .faults = [](CScriptedUsb& usb) { usb.FailQueryAfterRead(6); },
     .result = false,
     .crcArrives = false,
     .writes = 4},
    {.name = "acknowledgement read fails",
     .answers = {ACK, ACK, ACKS, CRC_ANSWER},
     .faults = [](CScriptedUsb& usb) { usb.FailReadAfterWrite(3); },
     .result = false,
     .crcArrives = false,
     .writes = 3},
};

class PageBootloaderWritePage : public PageBootloaderTest, public ::testing::WithParamInterface<SPageWrite> { };

} // namespace

TEST_P(PageBootloaderWritePage, ResultCrcAndFramesFollowTheAnswers)
{
    const SPageWrite& c = GetParam();
    // PAGE_CRC was computed at program start, m_nCrc just now in SetUp. The rows' answers hold the
    // first and the checks below use the second, so they have to agree.
    ASSERT_EQ(m_nCrc, PAGE_CRC);
    for (const Answer& answer : c.answers)
        m_usb.QueueAnswer(answer);
    if (c.faults)
        c.faults(m_usb);
    std::optional<std::uint16_t> boxCrc;
    EXPECT_EQ(WritePage(boxCrc), c.result);
    EXPECT_EQ(boxCrc.has_value(), c.crcArrives);
    if (boxCrc) {
        EXPECT_EQ(*boxCrc, m_nCrc);
    }
    // The frames of a complete page; a row expects the first c.writes of them. With 3, set page,
    // erase and half 0 must have gone out and nothing after them.
    const std::vector<Frame> frames = {{CMD_SET_PAGE, 10}, {CMD_ERASE_PAGE}, HalfFrame(0), HalfFrame(1)};
    EXPECT_EQ(m_usb.Writes(), std::vector<Frame>(frames.begin(), frames.begin() + std::ptrdiff_t(c.writes)));
}

INSTANTIATE_TEST_SUITE_P(Answers, PageBootloaderWritePage, ::testing::ValuesIn(PAGE_WRITES), SRowName());

TEST_F(PageBootloaderTest, CrcIsReadWithoutQueryWhenTheLastCountCoveredIt)
{
    const Answer ack = Now({PAGE_ACK_OK});
    m_usb.QueueAnswer(ack);
    m_usb.QueueAnswer(ack);
    m_usb.QueueAnswer(Now({PAGE_ACK_OK, PAGE_ACK_OK}));
    m_usb.QueueAnswer(HalfOneWithCrc());
    std::optional<std::uint16_t> crc;
    ASSERT_TRUE(WritePage(crc));
    ASSERT_EQ(crc, m_nCrc);
    // After half 1: the first wait sees all 4 bytes; the second wait sees 3
    // and reads its acknowledgement; the CRC read follows at once.
    const std::vector<SCall> calls = CallsAfterWrite(4);
    // Guards the indexing from the end below. The expected calls are a query giving 4, a read of
    // 1, a query giving 3, a read of 1 and a read of 2.
    ASSERT_GE(calls.size(), 4u);
    const SCall& secondAck = calls[calls.size() - 2];
    const SCall& crcRead = calls.back();
    EXPECT_EQ(secondAck.kind, ECall::Read);
    EXPECT_EQ(secondAck.count, 1u);
    EXPECT_EQ(crcRead.kind, ECall::Read);
    EXPECT_EQ(crcRead.count, 2u);
    EXPECT_EQ(calls[calls.size() - 3].kind, ECall::Query);
    EXPECT_EQ(calls[calls.size() - 3].count, 3u);
}

// The count of 2 included the acknowledgement, so only one CRC byte is
// there when the 2 bytes are read: the CRC has not arrived.
TEST_F(PageBootloaderTest, CountThatIncludedTheAcknowledgementReadsAHalfCrc)
{
    const Answer ack = Now({PAGE_ACK_OK});
    m_usb.QueueAnswer(ack);
    m_usb.QueueAnswer(ack);
    m_usb.QueueAnswer(Now({PAGE_ACK_OK, PAGE_ACK_OK}));
    // Three bytes are there at once, the CRC's low byte only 30 ms after the write. The first wait
    // counts 3 and takes one, the second counts 2 and takes one, and the read of 2 then finds only
    // the high byte.
    m_usb.QueueAnswer(
        {{QUICK, {PAGE_ACK_OK, PAGE_ACK_OK, std::uint8_t(m_nCrc >> 8)}}, {30'000, {std::uint8_t(m_nCrc & 0xFF)}}});
    std::optional<std::uint16_t> crc;
    EXPECT_TRUE(WritePage(crc));
    // Half a CRC is dropped, not reported as a value, and the page still counts as written.
    EXPECT_FALSE(crc.has_value());
    const std::vector<SCall> calls = CallsAfterWrite(4);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[calls.size() - 3].kind, ECall::Query);
    EXPECT_EQ(calls[calls.size() - 3].count, 2u);
    EXPECT_EQ(calls.back().kind, ECall::Read);
    EXPECT_EQ(calls.back().count, 2u);
    EXPECT_EQ(calls.back().bytes.size(), 1u);
}

TEST_F(PageBootloaderTest, LateCrcIsAwaitedWithAFreshLimit)
{
    const Answer ack = Now({PAGE_ACK_OK});
    m_usb.QueueAnswer(ack);
    m_usb.QueueAnswer(ack);
    m_usb.QueueAnswer(Now({PAGE_ACK_OK, PAGE_ACK_OK}));
    // Both acknowledgements at 90 ms, the CRC 95 ms later: each wait is
    // within its own 100 ms, though not within one 100 ms from the write.
    const Frame crcBytes = {std::uint8_t(m_nCrc >> 8), std::uint8_t(m_nCrc & 0xFF)};
    // Both times count from the write. The wait for the CRC starts at about 90 ms and so lasts
    // until about 190 ms, which takes in the bytes due at 185 ms.
    m_usb.QueueAnswer({{90'000, {PAGE_ACK_OK, PAGE_ACK_OK}}, {185'000, crcBytes}});
    std::optional<std::uint16_t> crc;
    EXPECT_TRUE(WritePage(crc));
    EXPECT_EQ(crc, m_nCrc);
}

TEST_F(PageBootloaderTest, MissingFirstAcknowledgementSendsTheNextHalfAtOnce)
{
    const Answer ack = Now({PAGE_ACK_OK});
    m_usb.QueueAnswer(ack);
    m_usb.QueueAnswer(ack);
    m_usb.QueueAnswer(SILENT);
    m_usb.QueueAnswer(HalfOneWithCrc());
    std::optional<std::uint16_t> crc;
    ASSERT_TRUE(WritePage(crc));
    std::vector<std::uint64_t> writeTimes;
    for (const SCall& call : m_usb.Calls())
        if (call.kind == ECall::Write)
            writeTimes.push_back(call.micros);
    // Entries 0 and 1 are set page and erase, 2 and 3 the two halves. The count is asserted
    // because the gap below indexes the last two.
    ASSERT_EQ(writeTimes.size(), 4u);
    // One 100 ms wait for the first acknowledgement, none for the second.
    // The wait starts on a tick that began up to 1 ms earlier.
    const std::uint64_t gap = writeTimes[3] - writeTimes[2];
    EXPECT_GT(gap, LIMIT_MICROS - 1000);
    // A second wait, for the other acknowledgement of half 0, would bring the gap to about 200 ms.
    EXPECT_LT(gap, LIMIT_MICROS + 1000);
}

TEST_F(PageBootloaderTest, FailedQueryStopsAllReadsOfThePage)
{
    const Answer ack = Now({PAGE_ACK_OK});
    m_usb.QueueAnswer(ack);
    m_usb.QueueAnswer(ack);
    m_usb.QueueAnswer(Now({PAGE_ACK_OK, PAGE_ACK_OK}));
    m_usb.QueueAnswer(HalfOneWithCrc());
    // Only one query fails; later ones would work and find half 1's answer. That no read follows
    // is therefore the bootloader's doing, not the device's.
    m_usb.FailQueriesAfterWrite(3, 1);
    std::optional<std::uint16_t> crc;
    EXPECT_FALSE(WritePage(crc));
    // Half 1 has to be sent despite the failure. This also makes sure that the empty list below
    // does not come from a missing write 3.
    EXPECT_EQ(m_usb.Writes().size(), 4u);
    EXPECT_TRUE(ReadsOf(CallsAfterWrite(3)).empty());
}
