#pragma once
// The USB calls of a session on their way to the emulated box, with hooks so
// a test can act between two host writes (change the file between the two
// passes, make the ESC answer late, switch the target) and count the queue
// polls and pauses of a wait.

#include "emulator/EmulatedBox.h"
#include "link/ForwardingUsb.h"

#include <cstdint>
#include <functional>

namespace quarn::test {

class CUsbTap final : public CForwardingUsb {
public:
    explicit CUsbTap(CEmulatedBox& box)
        : CForwardingUsb(box)
        , m_box(box)
    {
    }

    UsbStatus Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written) override;
    UsbStatus CheckRxQueue(UsbHandle handle, std::uint32_t& queued, std::uint32_t& queueStatus) override;
    UsbStatus Read(UsbHandle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& read) override;
    void WaitForRxQueue(UsbHandle handle, std::uint32_t minBytes, std::uint32_t maxMs) override;

    // Called before each host write, while the counts still tell of the
    // wait after the write before.
    std::function<void()> m_beforeWrite;
    // Called after each host write with its index (the first write is 1).
    std::function<void(std::uint64_t)> m_afterWrite;
    // Called before each queue poll with its number since the latest write.
    std::function<void(std::uint64_t)> m_beforePoll;
    // Called after each read that took bytes.
    std::function<void()> m_afterRead;
    // Queue polls and pauses between them since the latest host write.
    std::uint64_t m_nPollsSinceWrite = 0;
    std::uint64_t m_nPausesSinceWrite = 0;

private:
    CEmulatedBox& m_box;
};

} // namespace quarn::test
