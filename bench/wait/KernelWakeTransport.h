#pragma once
// A USB transport for the backend's own code (CLibUsbXpress and the box
// connection) whose device is the emulated box on the real clock. It stands
// where libusb and the kernel stand: a bulk OUT transfer reaches the box at
// once, and the pending bulk IN transfer completes when the box's reply is
// due: a timer armed for that instant makes a descriptor readable, as the
// device's interrupt completes the URB. Handling events blocks in poll() on
// that descriptor with libusb's millisecond timeout, so the benchmark times
// the program's real wait path and nothing of the emulated box's own waits.

#include "emulator/EmulatedBox.h"
#include "link/libusb/UsbTransport.h"

#include <memory>
#include <vector>

namespace quarn::bench {

class CReplyTimeline;

class CKernelWakeTransport final : public CUsbTransport {
public:
    // `box` and `clock` (the box's real clock) must outlive the transport, and
    // so must `timeline`, which is told of each completed IN transfer (none
    // when null).
    CKernelWakeTransport(CEmulatedBox& box, CClock& clock, CReplyTimeline* timeline = nullptr)
        : m_box(box)
        , m_clock(clock)
        , m_pTimeline(timeline)
    {
    }

    bool ListDevices(std::vector<SUsbId>& devices) override;
    std::unique_ptr<CUsbDevice> OpenDevice(std::size_t index, EUsbResult& failure) override;

private:
    CEmulatedBox& m_box;
    CClock& m_clock;
    CReplyTimeline* m_pTimeline;
};

} // namespace quarn::bench
