#pragma once
// The backend as its caller sees it, with the moments that matter on the
// wait path stamped into a reply timeline: a write begins, the waiting call
// returns, a read returns bytes. Each stamp is one vDSO clock reading.

#include "ReplyTimeline.h"

#include "link/ForwardingUsb.h"

namespace quarn::bench {

class CTimedUsb final : public CForwardingUsb {
public:
    CTimedUsb(CUsbXpress& device, CReplyTimeline& timeline)
        : CForwardingUsb(device)
        , m_timeline(timeline)
    {
    }

    UsbStatus Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written) override
    {
        m_timeline.OnWriteCalled(MonotonicNanos());
        return CForwardingUsb::Write(handle, bytes, count, written);
    }
    UsbStatus Read(UsbHandle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& read) override
    {
        const UsbStatus status = CForwardingUsb::Read(handle, buffer, count, read);
        m_timeline.OnReadReturned(MonotonicNanos(), read);
        return status;
    }
    void WaitForRxQueue(UsbHandle handle, std::uint32_t minBytes, std::uint32_t maxMs) override
    {
        CForwardingUsb::WaitForRxQueue(handle, minBytes, maxMs);
        m_timeline.OnWaitReturned(MonotonicNanos());
    }

private:
    CReplyTimeline& m_timeline;
};

} // namespace quarn::bench
