// Linux: the zero-length packet is asked for by the writes that fill whole
// packets, and by no other.

#include "ScriptedDevice.h"

#include <gtest/gtest.h>

namespace quarn::test {
namespace {

TEST(ZeroPacketTest, AskedForAfterWholePacketsOnly)
{
    const std::vector<std::uint32_t> counts = {10, 64, 63, 128, 65, 1};
    const std::vector<SBulkWrite> writes = WriteThroughConnection(counts);
    ASSERT_EQ(writes.size(), counts.size());
    for (const SBulkWrite& write : writes) {
        SCOPED_TRACE(write.count);
        EXPECT_EQ(write.zeroPacket, write.count % CScriptedDevice::PACKET_SIZE == 0);
    }
}

} // namespace
} // namespace quarn::test
