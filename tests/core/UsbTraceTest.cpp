// The trace of the box's USB calls: its lines read back as written, lines
// that are no call are refused, and the replayed box answers after the
// recorded delay and stops at the first write that differs.

#include "link/Clock.h"
#include "link/trace/ReplayUsb.h"
#include "link/trace/UsbTraceEvent.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quarn::test {
namespace {

TEST(UsbTraceLine, EveryOperationReadsBackAsWritten)
{
    std::vector<SUsbTraceEvent> events(10);
    for (std::size_t i = 0; i < events.size(); ++i) {
        events[i].op = EUsbOp(i);
        events[i].micros = 1000 * i + 7;
        events[i].status = i % 2 ? USB_ERROR : USB_SUCCESS;
    }
    events[0].count = 3;
    events[1].index = 2;
    events[1].kind = USB_RETURN_PID;
    // A device chooses this text: quotes, backslashes and control bytes.
    events[1].text = "EA\"6\\1\x01\n";
    events[2].index = 1;
    events[2].handle = 42;
    events[3].handle = 42;
    events[3].index = 1;
    events[4].readMs = 100;
    events[4].writeMs = 250;
    events[5].handle = 42;
    events[5].index = 1;
    events[5].count = 3;
    events[5].done = 2;
    events[5].bytes = {0x00, 0xD9, 0xFF};
    events[6].handle = INVALID_HANDLE;
    events[6].index = NO_DEVICE;
    events[6].done = 9;
    events[7].handle = 42;
    events[7].index = 1;
    events[7].count = 4;
    events[7].done = 2;
    events[7].bytes = {0xEE, 0x46};
    events[8].index = 3;
    events[8].text = "1-1.4";
    events[9].index = 3;
    events[9].text = "A1";
    for (const SUsbTraceEvent& event : events) {
        const std::string line = FormatTraceLine(event);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        const auto back = ParseTraceLine(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(FormatTraceLine(*back), line);
        EXPECT_EQ(back->text, event.text) << line;
        EXPECT_EQ(back->bytes, event.bytes) << line;
        EXPECT_EQ(back->handle, event.handle) << line;
        EXPECT_EQ(back->index, event.index) << line;
    }
}

// A device chooses its ID texts, bus paths and serial numbers: a byte that is
// no part of UTF-8 is escaped, so that every line is valid JSON, and reads
// back as the same byte; UTF-8 passes through.
TEST(UsbTraceLine, TextOfAnyBytesIsValidJsonAndReadsBack)
{
    SUsbTraceEvent event;
    event.op = EUsbOp::SerialNumber;
    event.text = "A\xFF\x80z caf\xC3\xA9\n";
    const std::string line = FormatTraceLine(event);
    EXPECT_NE(line.find(R"("text":"A\u00ff\u0080z caf)"
                        "\xC3\xA9"
                        R"(\n")"),
              std::string::npos)
        << line;
    const auto back = ParseTraceLine(line);
    ASSERT_TRUE(back) << line;
    EXPECT_EQ(back->text, event.text);
}

TEST(UsbTraceLine, LinesThatAreNoCallAreRefused)
{
    const char* const lines[] = {
        "",
        "{",
        R"({"us":1,"op":"Write"})",
        R"({"us":1,"op":"Fly","status":0})",
        R"({"us":-1,"op":"GetNumDevices","status":0,"count":1})",
        R"({"us":1,"op":"Write","handle":1,"index":0,"count":2,"status":0,"written":2,"bytes":"d9a"})",
        R"({"us":1,"op":"Read","handle":1,"index":0,"count":2,"status":0,"read":2,"bytes":"zz"})",
        // Which device a write went to is part of it.
        R"({"us":1,"op":"Write","handle":1,"count":1,"status":0,"written":1,"bytes":"d9"})",
        R"({"us":1,"op":"BusPath","status":0,"text":"1-1"})",
        R"({"us":1,"op":"GetNumDevices","status":0,"count":1} trailing)",
        R"({"us":1,"op":"GetProductString","index":0,"kind":3,"status":0,"text":"10C4)",
    };
    for (const char* line : lines)
        EXPECT_FALSE(ParseTraceLine(line)) << line;

    std::istringstream trace(R"({"us":1,"op":"GetNumDevices","status":0,"count":1})"
                             "\n\nnot a call\n");
    std::vector<SUsbTraceEvent> events;
    std::string error;
    EXPECT_FALSE(ReadUsbTrace(trace, events, error));
    EXPECT_EQ(error, "line 3 is not a call of the USB trace");
}

// Calls that the recorder dropped leave a gap that no replay can fill: the
// refusal says why, not only that the line is no call.
TEST(UsbTraceLine, ATraceWithLostLinesIsRefusedAsIncomplete)
{
    std::istringstream trace(R"({"us":1,"op":"GetNumDevices","status":0,"count":1})"
                             "\n"
                             R"({"us":9,"lostLines":4})"
                             "\n");
    std::vector<SUsbTraceEvent> events;
    std::string error;
    EXPECT_FALSE(ReadUsbTrace(trace, events, error));
    EXPECT_EQ(error,
              "line 2 marks calls that the recorder could not keep up with: the trace is incomplete and cannot "
              "be replayed");
}

// A later program may record more about each call: fields of any JSON kind
// that the reader does not know are passed over, and the call still reads.
TEST(UsbTraceLine, FieldsOfAnyKindThatTheReaderDoesNotKnowArePassedOver)
{
    const char* const added[] = {
        R"("device":3)",          R"("note":"plugged")",
        R"("ok":true)",           R"("gone":false)",
        R"("path":null)",         R"("ms":1.25e-3)",
        R"("ports":[1, 4, [2]])", R"("host":{"os":"linux","cpus":[{"n":1}],"x":null})",
    };
    for (const char* field : added) {
        const std::string line = std::string(R"({"us":1,"op":"Write",)") + field
            + R"(,"handle":1,"index":0,"count":1,"status":0,"written":1,"bytes":"d9"})";
        const auto event = ParseTraceLine(line);
        ASSERT_TRUE(event) << line;
        EXPECT_EQ(event->bytes, std::vector<std::uint8_t>{0xD9}) << line;
    }
    // Still refused: a value that is no JSON, and a field the call needs
    // given as another kind.
    const char* const broken[] = {
        R"({"us":1,"op":"GetNumDevices","status":0,"count":1,"ok":tru})",
        R"({"us":1,"op":"GetNumDevices","status":0,"count":1,"ports":[1,})",
        R"({"us":1,"op":"GetNumDevices","status":0,"count":1,"ms":1.})",
        R"({"us":1,"op":"GetNumDevices","status":0,"count":1.5})",
    };
    for (const char* line : broken)
        EXPECT_FALSE(ParseTraceLine(line)) << line;
}

// A box version query to the second of two devices: the reply was first
// seen 2.5 ms after the write.
constexpr char QUERY_TRACE[] = R"({"us":500,"op":"GetNumDevices","status":0,"count":2}
{"us":520,"op":"BusPath","index":0,"status":0,"text":"1-3"}
{"us":540,"op":"BusPath","index":1,"status":0,"text":"1-1"}
{"us":560,"op":"Open","index":0,"status":0,"handle":6}
{"us":580,"op":"Close","handle":6,"index":0,"status":0}
{"us":600,"op":"Open","index":1,"status":0,"handle":7}
{"us":1000,"op":"Write","handle":7,"index":1,"count":1,"status":0,"written":1,"bytes":"d9"}
{"us":1100,"op":"CheckRxQueue","handle":7,"index":1,"status":0,"queued":0}
{"us":3500,"op":"CheckRxQueue","handle":7,"index":1,"status":0,"queued":4}
{"us":3600,"op":"Read","handle":7,"index":1,"count":4,"status":0,"read":4,"bytes":"ee460126"}
)";

class ReplayUsbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::istringstream trace(QUERY_TRACE);
        std::string error;
        ASSERT_TRUE(ReadUsbTrace(trace, m_events, error)) << error;
        m_pBox = std::make_unique<CReplayUsb>(m_events, m_clock);
        std::uint32_t count = 0;
        ASSERT_EQ(m_pBox->GetNumDevices(count), USB_SUCCESS);
        ASSERT_EQ(count, 2u);
        ASSERT_EQ(m_pBox->Open(1, m_hBox), USB_SUCCESS);
    }

    UsbStatus Write(std::uint8_t byte)
    {
        std::uint32_t written = 0;
        return m_pBox->Write(m_hBox, &byte, 1, written);
    }

    std::uint32_t Queued()
    {
        std::uint32_t queued = 0;
        std::uint32_t queueStatus = 0;
        EXPECT_EQ(m_pBox->CheckRxQueue(m_hBox, queued, queueStatus), USB_SUCCESS);
        return queued;
    }

    CVirtualClock m_clock;
    std::vector<SUsbTraceEvent> m_events;
    std::unique_ptr<CReplayUsb> m_pBox;
    UsbHandle m_hBox = INVALID_HANDLE;
};

TEST_F(ReplayUsbTest, TheReplyComesAfterTheRecordedDelay)
{
    ASSERT_EQ(Write(0xD9), USB_SUCCESS);
    const std::uint64_t written = m_clock.NowMicros();
    EXPECT_EQ(Queued(), 0u);
    m_pBox->WaitForRxQueue(m_hBox, 4, 1);
    EXPECT_EQ(m_clock.NowMicros() - written, 1020u) << "a wait shorter than the delay ends empty";
    EXPECT_EQ(Queued(), 0u);
    m_pBox->WaitForRxQueue(m_hBox, 4, 100);
    EXPECT_EQ(m_clock.NowMicros() - written, 2500u) << "the wait ends when the reply is due";
    EXPECT_EQ(Queued(), 4u);
    std::uint8_t reply[8] = {};
    std::uint32_t read = 0;
    ASSERT_EQ(m_pBox->Read(m_hBox, reply, 8, read), USB_SUCCESS);
    ASSERT_EQ(read, 4u);
    EXPECT_EQ(HexText(reply, read), "ee460126");
    EXPECT_FALSE(m_pBox->Divergence());
}

TEST_F(ReplayUsbTest, ADifferingWriteEndsTheReplay)
{
    EXPECT_NE(Write(0xD5), USB_SUCCESS);
    m_pBox->WaitForRxQueue(m_hBox, 4, 100);
    std::uint32_t queued = 0;
    std::uint32_t queueStatus = 0;
    EXPECT_NE(m_pBox->CheckRxQueue(m_hBox, queued, queueStatus), USB_SUCCESS);
    EXPECT_EQ(queued, 0u);
    EXPECT_NE(Write(0xD9), USB_SUCCESS) << "the box answers nothing after the difference";
    const auto divergence = m_pBox->Divergence();
    ASSERT_TRUE(divergence);
    EXPECT_EQ(DescribeDivergence(*divergence, m_pBox->TraceWrites()),
              "write 1 differs from the trace: expected d9, got d5");
}

TEST_F(ReplayUsbTest, TheBusPathsAreThoseOfTheTrace)
{
    EXPECT_EQ(m_pBox->BusPath(0), "1-3");
    EXPECT_EQ(m_pBox->BusPath(1), "1-1");
    EXPECT_EQ(m_pBox->BusPath(2), "");
    EXPECT_EQ(m_pBox->SerialNumber(1), "") << "the trace asked for no serial number";
}

TEST_F(ReplayUsbTest, TheRightBytesToAnotherDeviceEndTheReplay)
{
    ASSERT_EQ(m_pBox->Close(m_hBox), USB_SUCCESS);
    ASSERT_EQ(m_pBox->Open(0, m_hBox), USB_SUCCESS);
    EXPECT_NE(Write(0xD9), USB_SUCCESS);
    const auto divergence = m_pBox->Divergence();
    ASSERT_TRUE(divergence);
    EXPECT_EQ(DescribeDivergence(*divergence, m_pBox->TraceWrites()),
              "write 1 went to another device than in the trace: expected d9 to device 1, got d9 to device 0");
}

TEST_F(ReplayUsbTest, MissingAndExtraWritesAreDifferencesToo)
{
    auto missing = m_pBox->Divergence();
    ASSERT_TRUE(missing);
    EXPECT_EQ(DescribeDivergence(*missing, m_pBox->TraceWrites()),
              "the run ended after 0 of the trace's 1 writes; write 1 would have been d9");
    ASSERT_EQ(Write(0xD9), USB_SUCCESS);
    EXPECT_NE(Write(0xD9), USB_SUCCESS);
    const auto extra = m_pBox->Divergence();
    ASSERT_TRUE(extra);
    EXPECT_EQ(DescribeDivergence(*extra, m_pBox->TraceWrites()), "write 2 is one more than the trace's 1: got d9");
}

} // namespace
} // namespace quarn::test
