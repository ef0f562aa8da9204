/*
 * Pins the CRC-16 routine to a known check value, to a start and final value of zero, and to the
 * zero remainder that data followed by its own CRC gives.
 */
#include "update/Crc16Kermit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quarn {
namespace {

TEST(Crc16KermitTest, MatchesTheCheckValue)
{
    const char* digits = "123456789";
    EXPECT_EQ(Crc16Kermit(reinterpret_cast<const std::uint8_t*>(digits), std::strlen(digits)), 0x2189);
}

TEST(Crc16KermitTest, ZeroBytesGiveZeroBecauseNothingIsPresetOrXored)
{
    const std::vector<std::uint8_t> page(512, 0x00);
    EXPECT_EQ(Crc16Kermit(page.data(), page.size()), 0x0000);
    EXPECT_EQ(Crc16Kermit(nullptr, 0), 0x0000);
}

TEST(Crc16KermitTest, DataFollowedByItsCrcLowByteFirstLeavesNoRemainder)
{
    std::vector<std::uint8_t> data;
    for (int i = 0; i < 512; ++i)
        data.push_back(std::uint8_t(i * 37 + 11));
    const std::uint16_t crc = Crc16Kermit(data.data(), data.size());
    EXPECT_NE(crc, 0);
    // The CRC takes bits lowest first, so the low byte must be appended before the high one for
    // the register to cancel to zero.
    data.push_back(std::uint8_t(crc & 0xFF));
    data.push_back(std::uint8_t(crc >> 8));
    EXPECT_EQ(Crc16Kermit(data.data(), data.size()), 0x0000);
}

} // namespace
} // namespace quarn
