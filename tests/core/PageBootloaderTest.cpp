// The page-bootloader primitives against a scripted device whose answers
// arrive at chosen times: the frames on the wire, the 100 ms waits on the
// tick, silence taken as an acknowledgement, and the half-page rules of
// WriteFlashPage (skipped halves, query failures that do not stop the page,
// the CRC read on a count already known).

#include "ScriptedUsb.h"

#include "link/BoxLink.h"
#include "update/Crc16Kermit.h"
#include "update/PageBootloader.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

using namespace quarn;
using namespace quarn::test;

namespace {

using Frame = std::vector<std::uint8_t>;

constexpr std::uint64_t QUICK = 200;            // µs: a prompt answer
constexpr std::uint64_t LIMIT_MICROS = 100'000; // the 100 ms answer limit

Answer Now(Frame bytes) { return {{QUICK, std::move(bytes)}}; }
Answer After(std::uint64_t micros, Frame bytes) { return {{micros, std::move(bytes)}}; }
const Answer SILENT = {};

class PageBootloaderTest : public ::testing::Test {
protected:
    explicit PageBootloaderTest(std::uint32_t tickOrigin = 0) : m_clock(tickOrigin) {}

    void SetUp() override
    {
        m_link.m_hDevice = CScriptedUsb::HANDLE;
        for (std::size_t i = 0; i < m_page.size(); ++i)
            m_page[i] = std::uint8_t(i * 31 + 5);
        m_nCrc = Crc16Kermit(m_page.data(), m_page.size());
    }

    Answer HalfOneWithCrc() const
    {
        return Now({PAGE_ACK_OK, PAGE_ACK_OK, std::uint8_t(m_nCrc >> 8), std::uint8_t(m_nCrc & 0xFF)});
    }
    Frame HalfFrame(std::uint8_t half) const
    {
        Frame frame = {CMD_WRITE_HALF_PAGE, half};
        frame.insert(frame.end(), m_page.begin() + half * FLASH_HALF_PAGE, m_page.begin() + (half + 1) * FLASH_HALF_PAGE);
        return frame;
    }
    bool WritePage(std::optional<std::uint16_t>& crc) { return m_bootloader.WriteFlashPage(10, m_page, crc); }

    // Calls from the first one after write number `write` (counted from 1).
    std::vector<SCall> CallsAfterWrite(std::size_t write) const
    {
        const std::vector<SCall>& calls = m_usb.Calls();
        std::size_t seen = 0;
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (calls[i].kind == ECall::Write && ++seen == write)
                return {calls.begin() + std::ptrdiff_t(i) + 1, calls.end()};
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

    CVirtualClock m_clock;
    CScriptedUsb m_usb{m_clock};
    CBoxLink m_link{m_usb, m_clock};
    CPageBootloader m_bootloader{m_link};
    std::array<std::uint8_t, FLASH_PAGE_SIZE> m_page{};
    std::uint16_t m_nCrc = 0;
};

} // namespace

TEST_F(PageBootloaderTest, WaitAckTable)
{
    struct SCase {
        const char* name;
        Answer answer;
        bool failFirstQuery;
        bool failRead;
        bool result;
        std::uint32_t bytesRead;     // by WaitAck
        std::uint32_t leftQueued;    // still queued once the answer is due
    };
    const SCase cases[] = {
        {"prompt 0x00", Now({0x00}), false, false, true, 1, 0},
        {"0x00 after 99 ms", After(99'000, {0x00}), false, false, true, 1, 0},
        {"0x00 after 101 ms is not waited for", After(101'000, {0x00}), false, false, true, 0, 1},
        {"silence", SILENT, false, false, true, 0, 0},
        {"0x01", Now({0x01}), false, false, false, 1, 0},
        {"0xFF", Now({0xFF}), false, false, false, 1, 0},
        {"only the first byte counts", Now({0x00, 0x7F}), false, false, true, 1, 1},
        {"a failed query, then the ack", Now({0x00}), true, false, false, 0, 1},
        {"a failed query and silence", SILENT, true, false, false, 0, 0},
        {"a failed read", Now({0x00}), false, true, false, 0, 1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CVirtualClock clock;
        CScriptedUsb usb(clock);
        CBoxLink link(usb, clock);
        link.m_hDevice = CScriptedUsb::HANDLE;
        CPageBootloader bootloader(link);
        usb.QueueAnswer(c.answer);
        if (c.failFirstQuery)
            usb.FailQueriesAfterWrite(1, 1);
        if (c.failRead)
            usb.FailReadAfterWrite(1);
        const std::uint8_t frame[] = {CMD_SET_PAGE, 10};
        std::uint32_t written = 0;
        ASSERT_EQ(usb.Write(CScriptedUsb::HANDLE, frame, 2, written), USB_SUCCESS);

        EXPECT_EQ(bootloader.WaitAck(), c.result);
        std::uint32_t bytesRead = 0;
        for (const SCall& call : usb.Calls())
            if (call.kind == ECall::Read)
                bytesRead += std::uint32_t(call.bytes.size());
        EXPECT_EQ(bytesRead, c.bytesRead);
        clock.Spend(LIMIT_MICROS);
        EXPECT_EQ(usb.QueuedNow(), c.leftQueued);
    }
}

TEST_F(PageBootloaderTest, SilentWaitLastsOneHundredTicksWithoutSpinning)
{
    m_usb.QueueAnswer(SILENT);
    ASSERT_TRUE(m_bootloader.SetFlashKeys(FLASH_KEY0, FLASH_KEY1));
    const std::vector<SCall> calls = CallsAfterWrite(1);
    // One query, a wait for the rest of the limit on the tick, one query at
    // the limit; each query takes its own time.
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(LIMIT_MICROS + 2 * CScriptedUsb::QUERY_COST_MICROS, calls[1].micros);
    EXPECT_EQ(LIMIT_MICROS, m_clock.SleptMicros());
}

class PageBootloaderWrapTest : public PageBootloaderTest {
protected:
    PageBootloaderWrapTest() : PageBootloaderTest(0xFFFFFFFFu - 40) {}
};

TEST_F(PageBootloaderWrapTest, WaitSpansTheWrapOfTheTickCounter)
{
    m_usb.QueueAnswer(SILENT);
    ASSERT_TRUE(m_bootloader.SetFlashKeys(FLASH_KEY0, FLASH_KEY1));
    EXPECT_EQ(LIMIT_MICROS, m_clock.SleptMicros());
}

TEST_F(PageBootloaderTest, PrimitivesSendTheirFrames)
{
    struct SCase {
        const char* name;
        std::function<bool(CPageBootloader&)> call;
        std::vector<Frame> frames;
    };
    const SCase cases[] = {
        {"set page", [](CPageBootloader& b) { return b.SetFlashPage(0x3E); }, {{0x01, 0x3E}}},
        {"erase page", [](CPageBootloader& b) { return b.EraseFlashPage(0x0A); }, {{0x01, 0x0A}, {0x02}}},
        {"set keys", [](CPageBootloader& b) { return b.SetFlashKeys(0xA5, 0xF1); }, {{0x06, 0xA5, 0xF1}}},
        {"clear keys", [](CPageBootloader& b) { return b.SetFlashKeys(0x00, 0x00); }, {{0x06, 0x00, 0x00}}},
        {"signature", [](CPageBootloader& b) { return b.WriteSignature(); },
         {{0x07, VALIDATION_SIGNATURE[0], VALIDATION_SIGNATURE[1]}}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CVirtualClock clock;
        CScriptedUsb usb(clock);
        CBoxLink link(usb, clock);
        link.m_hDevice = CScriptedUsb::HANDLE;
        CPageBootloader bootloader(link);
        for (std::size_t i = 0; i < c.frames.size(); ++i)
            usb.QueueAnswer(Now({PAGE_ACK_OK}));
        EXPECT_TRUE(c.call(bootloader));
        EXPECT_EQ(usb.Writes(), c.frames);
    }
}

TEST_F(PageBootloaderTest, DoneIsSentAndNothingIsRead)
{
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
    m_usb.FailWrite(1);
    EXPECT_FALSE(m_bootloader.SetFlashKeys(FLASH_KEY0, FLASH_KEY1));
    EXPECT_EQ(m_usb.Calls().size(), 1u);
}

TEST_F(PageBootloaderTest, EraseStopsWhenThePageIsNotSelected)
{
    m_usb.QueueAnswer(Now({0x01}));
    EXPECT_FALSE(m_bootloader.EraseFlashPage(10));
    EXPECT_EQ(m_usb.Writes(), (std::vector<Frame>{{CMD_SET_PAGE, 10}}));
}

// Write numbers of one page: 1 set page, 2 erase, 3 half 0, 4 half 1. Read
// number 6 is the second acknowledgement of half 1, which the CRC follows.
TEST_F(PageBootloaderTest, WriteFlashPageTable)
{
    struct SCase {
        const char* name;
        std::vector<Answer> answers;
        std::function<void(CScriptedUsb&)> faults;
        bool result;
        bool crcArrives;
        std::size_t writes;
    };
    const Answer ack = Now({PAGE_ACK_OK});
    const Answer acks = Now({PAGE_ACK_OK, PAGE_ACK_OK});
    const Answer crcAnswer = HalfOneWithCrc();
    const Frame crc = {std::uint8_t(m_nCrc >> 8), std::uint8_t(m_nCrc & 0xFF)};
    const auto none = [](CScriptedUsb&) {};
    const SCase cases[] = {
        {"all answers", {ack, ack, acks, crcAnswer}, none, true, true, 4},
        {"silent box", {}, none, true, false, 4},
        {"CRC 50 ms after its acknowledgement",
         {ack, ack, acks, {{QUICK, {0x00, 0x00}}, {50'000, crc}}}, none, true, true, 4},
        {"CRC 150 ms after its acknowledgement",
         {ack, ack, acks, {{QUICK, {0x00, 0x00}}, {150'000, crc}}}, none, true, false, 4},
        {"first acknowledgement of half 0 missing", {ack, ack, SILENT, crcAnswer}, none, true, true, 4},
        {"second acknowledgement of half 0 missing", {ack, ack, Now({0x00}), crcAnswer}, none, true, true, 4},
        {"first acknowledgement of half 1 missing", {ack, ack, acks, SILENT}, none, true, false, 4},
        {"second acknowledgement of half 1 missing", {ack, ack, acks, Now({0x00})}, none, true, false, 4},
        {"set page refused", {Now({0x01})}, none, false, false, 1},
        {"erase refused", {ack, Now({0x02})}, none, false, false, 2},
        {"first acknowledgement of half 0 refused", {ack, ack, Now({0x01, 0x00}), crcAnswer}, none, false, false, 3},
        {"second acknowledgement of half 0 refused", {ack, ack, Now({0x00, 0x01}), crcAnswer}, none, false, false, 3},
        {"second acknowledgement of half 1 refused", {ack, ack, acks, Now({0x00, 0x04, 0x12, 0x34})}, none, false,
         false, 4},
        {"half 0 cannot be written", {ack, ack}, [](CScriptedUsb& u) { u.FailWrite(3); }, false, false, 3},
        {"half 1 cannot be written", {ack, ack, acks}, [](CScriptedUsb& u) { u.FailWrite(4); }, false, false, 4},
        {"query fails in half 0: half 1 still sent", {ack, ack, acks, crcAnswer},
         [](CScriptedUsb& u) { u.FailQueriesAfterWrite(3, 1); }, false, false, 4},
        {"query fails in half 1", {ack, ack, acks, crcAnswer}, [](CScriptedUsb& u) { u.FailQueriesAfterWrite(4, 1); },
         false, false, 4},
        {"query fails while waiting for the CRC", {ack, ack, acks, {{QUICK, {0x00, 0x00}}, {50'000, crc}}},
         [](CScriptedUsb& u) { u.FailQueryAfterRead(6); }, false, false, 4},
        {"acknowledgement read fails", {ack, ack, acks, crcAnswer}, [](CScriptedUsb& u) { u.FailReadAfterWrite(3); },
         false, false, 3},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CVirtualClock clock;
        CScriptedUsb usb(clock);
        CBoxLink link(usb, clock);
        link.m_hDevice = CScriptedUsb::HANDLE;
        CPageBootloader bootloader(link);
        for (const Answer& answer : c.answers)
            usb.QueueAnswer(answer);
        c.faults(usb);
        std::optional<std::uint16_t> boxCrc;
        EXPECT_EQ(bootloader.WriteFlashPage(10, m_page, boxCrc), c.result);
        EXPECT_EQ(boxCrc.has_value(), c.crcArrives);
        if (boxCrc) {
            EXPECT_EQ(*boxCrc, m_nCrc);
        }
        const std::vector<Frame> frames = {{CMD_SET_PAGE, 10}, {CMD_ERASE_PAGE}, HalfFrame(0), HalfFrame(1)};
        EXPECT_EQ(usb.Writes(), std::vector<Frame>(frames.begin(), frames.begin() + std::ptrdiff_t(c.writes)));
    }
}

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
    m_usb.QueueAnswer({{QUICK, {PAGE_ACK_OK, PAGE_ACK_OK, std::uint8_t(m_nCrc >> 8)}},
                       {30'000, {std::uint8_t(m_nCrc & 0xFF)}}});
    std::optional<std::uint16_t> crc;
    EXPECT_TRUE(WritePage(crc));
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
    ASSERT_EQ(writeTimes.size(), 4u);
    // One 100 ms wait for the first acknowledgement, none for the second.
    // The wait starts on a tick that began up to 1 ms earlier.
    const std::uint64_t gap = writeTimes[3] - writeTimes[2];
    EXPECT_GT(gap, LIMIT_MICROS - 1000);
    EXPECT_LT(gap, LIMIT_MICROS + 1000);
}

TEST_F(PageBootloaderTest, FailedQueryStopsAllReadsOfThePage)
{
    const Answer ack = Now({PAGE_ACK_OK});
    m_usb.QueueAnswer(ack);
    m_usb.QueueAnswer(ack);
    m_usb.QueueAnswer(Now({PAGE_ACK_OK, PAGE_ACK_OK}));
    m_usb.QueueAnswer(HalfOneWithCrc());
    m_usb.FailQueriesAfterWrite(3, 1);
    std::optional<std::uint16_t> crc;
    EXPECT_FALSE(WritePage(crc));
    EXPECT_EQ(m_usb.Writes().size(), 4u);
    EXPECT_TRUE(ReadsOf(CallsAfterWrite(3)).empty());
}
