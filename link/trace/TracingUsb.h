#pragma once
// Records every call of the eight USB operations and every question for a
// device's bus path or serial number, passed on to the device underneath, as
// one line of a trace (UsbTraceEvent.h). What a user sends us
// from a real box: nothing but the calls, their bytes and their times.
// Calls may come from more than one thread (the worker, the final close).

#include "link/Clock.h"
#include "link/ForwardingUsb.h"
#include "link/trace/UsbTraceEvent.h"

#include <map>
#include <mutex>
#include <ostream>

namespace quarn {

class CTracingUsb final : public CForwardingUsb {
public:
    // Times are `clock`'s microseconds; each line is flushed as it is written,
    // so a trace survives a program that is killed.
    CTracingUsb(CUsbXpress& device, CClock& clock, std::ostream& out);

    UsbStatus GetNumDevices(std::uint32_t& count) override;
    UsbStatus GetProductString(std::uint32_t index, char* buffer, std::uint32_t kind) override;
    UsbStatus Open(std::uint32_t index, UsbHandle& handle) override;
    UsbStatus Close(UsbHandle handle) override;
    UsbStatus SetTimeouts(std::uint32_t readMs, std::uint32_t writeMs) override;
    UsbStatus Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written) override;
    UsbStatus CheckRxQueue(UsbHandle handle, std::uint32_t& queued, std::uint32_t& queueStatus) override;
    UsbStatus Read(UsbHandle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& read) override;
    std::string BusPath(std::uint32_t index) override;
    std::string SerialNumber(std::uint32_t index) override;
    // The pause between polls and the box-in-use question change nothing that
    // a replay must match: passed on, not recorded.

private:
    UsbStatus Record(SUsbTraceEvent event);
    // Records the answer `text` to the question `op` about device `index`.
    std::string RecordText(EUsbOp op, std::uint32_t index, std::string text);
    // An event of a call on `handle`, with the index it was opened at.
    SUsbTraceEvent OnHandle(EUsbOp op, UsbHandle handle);

    CClock& m_clock;
    std::ostream& m_out;
    std::mutex m_mutex;
    std::map<UsbHandle, std::uint32_t> m_openedAt; // guarded by m_mutex
};

} // namespace quarn
