// Windows: WinUSB refuses a write whose zero-length-packet setting differs
// from the first write's, so every write asks the same, whatever comes
// first: a short write or one of whole packets.

#include "ScriptedDevice.h"

#include <gtest/gtest.h>

namespace quarn::test {
namespace {

TEST(ZeroPacketTest, EveryWriteAsksTheSame)
{
    for (const std::vector<std::uint32_t>& counts :
         {std::vector<std::uint32_t>{10, 64, 63, 128}, std::vector<std::uint32_t>{64, 10, 1, 65}}) {
        const std::vector<SBulkWrite> writes = WriteThroughConnection(counts);
        ASSERT_EQ(writes.size(), counts.size());
        for (const SBulkWrite& write : writes) {
            SCOPED_TRACE(write.count);
            EXPECT_EQ(write.zeroPacket, writes.front().zeroPacket);
        }
        // The setting asked for is the one that ends writes of whole packets.
        EXPECT_TRUE(writes.front().zeroPacket);
    }
}

} // namespace
} // namespace quarn::test
