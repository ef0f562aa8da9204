// Writes: one bulk transfer per call, the zero-length packet after a whole
// number of packets, the write timeout, and failed or unplugged writes.

#include "UsbBackendFixture.h"

#include <numeric>
#include <string>

namespace quarn {
namespace {

class WriteTest : public CUsbBackendTest {
protected:
    // A helper instead of SetUp, because the tests need different packet sizes and the endpoints
    // are read when the box is opened.
    void Open(SBulkEndpoints endpoints = CScriptedUsbBus::DEFAULT_ENDPOINTS)
    {
        m_nBox = m_bus.AddDevice(BOX_USB_ID, endpoints);
        m_hBox = CountAndOpen();
        ASSERT_NE(INVALID_HANDLE, m_hBox);
    }

    std::size_t m_nBox = 0;
    UsbHandle m_hBox = INVALID_HANDLE;
};

// One write of count bytes to an endpoint with this packet size, and whether an empty packet must
// follow it.
struct SZeroPacketCase {
    std::uint16_t packetSize;
    std::uint32_t count;
    bool zeroPacket;
};

class ZeroPacketRuleTest : public WriteTest, public ::testing::WithParamInterface<SZeroPacketCase> {};

TEST_P(ZeroPacketRuleTest, WholeNumberOfPacketsEndsWithAnEmptyOne)
{
    Open({0x01, 0x81, GetParam().packetSize});
    std::vector<std::uint8_t> bytes(GetParam().count);
    // The byte-sized start value makes the sequence wrap after 255, as the 512-byte cases need.
    std::iota(bytes.begin(), bytes.end(), std::uint8_t(0x30));
    // Two different values, so the 250 checked below can come just from the write timeout. They
    // are set after opening and must still apply to this box.
    m_usb.SetTimeouts(100, 250);

    std::uint32_t written = 0;
    ASSERT_EQ(USB_SUCCESS, m_usb.Write(m_hBox, bytes.data(), GetParam().count, written));
    EXPECT_EQ(GetParam().count, written);
    const auto outs = m_bus.BulkOuts(m_nBox);
    // The empty packet is a flag on the one transfer, not a second bulk-OUT call.
    ASSERT_EQ(1u, outs.size());
    EXPECT_EQ(0x01, outs[0].endpoint);
    EXPECT_EQ(bytes, outs[0].bytes);
    EXPECT_EQ(GetParam().zeroPacket, outs[0].zeroPacket);
    EXPECT_EQ(250u, outs[0].timeoutMs);
}

// The flag is due when the count divides evenly by the packet size: 128 is 2 times 64, while 258
// is 4 times 64 plus 2. The pair of 64 bytes with packet sizes 64 and 512 shows that the
// endpoint's own size decides.
INSTANTIATE_TEST_SUITE_P(Counts, ZeroPacketRuleTest,
    ::testing::Values(SZeroPacketCase{64, 1, false}, SZeroPacketCase{64, 6, false}, SZeroPacketCase{64, 63, false},
                      SZeroPacketCase{64, 64, true}, SZeroPacketCase{64, 65, false}, SZeroPacketCase{64, 128, true},
                      SZeroPacketCase{64, 258, false}, SZeroPacketCase{64, 512, true},
                      SZeroPacketCase{512, 64, false}, SZeroPacketCase{512, 512, true}),
    [](const ::testing::TestParamInfo<SZeroPacketCase>& info) {
        return "Packet" + std::to_string(info.param.packetSize) + "Count" + std::to_string(info.param.count);
    });

TEST_F(WriteTest, EmptyWriteSendsNothing)
{
    Open();
    // Starts at 5 to show that the call resets it. Zero is a multiple of the packet size too, yet
    // no empty packet may go out.
    std::uint32_t written = 5;
    const std::uint8_t byte = 0;
    EXPECT_EQ(USB_SUCCESS, m_usb.Write(m_hBox, &byte, 0, written));
    EXPECT_EQ(0u, written);
    EXPECT_TRUE(m_bus.BulkOuts(m_nBox).empty());
}

// The scripted end of one write and whether the box is lost with it.
struct SFailedWrite {
    const char* name;
    EUsbResult result;
    std::uint32_t sent;
    bool boxLost;
};

class FailedWriteTest : public WriteTest, public ::testing::WithParamInterface<SFailedWrite> {};

TEST_P(FailedWriteTest, ReportsAnErrorAndWhatWentOut)
{
    Open();
    // Applies to the first write alone; a second one that reaches the bus succeeds.
    m_bus.ScriptOutResult(m_nBox, GetParam().result, GetParam().sent);
    const std::vector<std::uint8_t> bytes(20, 0x3A);
    std::uint32_t written = 0;
    EXPECT_NE(USB_SUCCESS, m_usb.Write(m_hBox, bytes.data(), 20, written));
    EXPECT_EQ(GetParam().sent, written);

    // Only an unplugged box takes its link with it.
    std::uint32_t queued = 0;
    std::uint32_t status = 0;
    // Comparing the two truth values checks both directions: the call must fail if the box is lost
    // and succeed if it is not.
    EXPECT_EQ(GetParam().boxLost, m_usb.CheckRxQueue(m_hBox, queued, status) != USB_SUCCESS);
    EXPECT_EQ(GetParam().boxLost, m_usb.Write(m_hBox, bytes.data(), 20, written) != USB_SUCCESS);
    // The bus records each attempt, so one record means the second write was refused before it
    // reached the bus.
    EXPECT_EQ(GetParam().boxLost ? 1u : 2u, m_bus.BulkOuts(m_nBox).size());
}

// In the timeout case 10 of 20 bytes go out, so the write must report an error together with the
// partial count.
INSTANTIATE_TEST_SUITE_P(Failures, FailedWriteTest,
    ::testing::Values(SFailedWrite{"DeviceError", EUsbResult::Failed, 0, false},
                      SFailedWrite{"TimeoutAfterSomeBytes", EUsbResult::Timeout, 10, false},
                      SFailedWrite{"UnpluggedDuringTheWrite", EUsbResult::Gone, 0, true}),
    [](const ::testing::TestParamInfo<SFailedWrite>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quarn
