#pragma once
// Records every call of the eight USB operations and every question for a
// device's bus path or serial number, passed on to the device underneath, as
// one line of a trace (UsbTraceEvent.h). What a user sends us
// from a real box: nothing but the calls, their bytes and their times.
// Calls may come from more than one thread (the worker, the final close).

// The calling thread only stamps and queues each call; a thread of the
// trace's own formats the lines and writes them to `out`, so the update never
// waits for the disk. When the disk falls so far behind that the queue is
// full, calls go unrecorded: where they are missing the trace has a line
// {"us":T,"lostLines":N}, and at its end {"us":T,"lostLinesInAll":N}.

#include "link/Clock.h"
#include "link/ForwardingUsb.h"
#include "link/trace/UsbTraceEvent.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

namespace quarn {

class CTracingUsb final : public CForwardingUsb {
public:
    static constexpr std::size_t QUEUE_LINES = 16384; // a vx update of 4000 frames makes about as many

    // Times are `clock`'s microseconds. The lines are flushed a few
    // milliseconds after their calls, so a trace survives a program that is
    // killed up to its last moments.
    CTracingUsb(CUsbXpress& device, CClock& clock, std::ostream& out, std::size_t queueLines = QUEUE_LINES);
    ~CTracingUsb() override;
    CTracingUsb(const CTracingUsb&) = delete;
    CTracingUsb& operator=(const CTracingUsb&) = delete;

    // Writes every line queued and the count of lost ones, and ends the
    // writer; calls after it go unrecorded. The destructor does it too.
    void Finish();
    // Calls that went unrecorded because the queue was full.
    std::uint64_t LostLines();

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
    // A call, or in place of calls lost before it, their count.
    struct SQueued {
        SUsbTraceEvent event;
        std::uint64_t lostBefore = 0;
        std::uint64_t lostMicros = 0; // when the first of them was lost
    };

    UsbStatus Record(SUsbTraceEvent event);
    // Records the answer `text` to the question `op` about device `index`.
    std::string RecordText(EUsbOp op, std::uint32_t index, std::string text);
    // An event of a call on `handle`, with the index it was opened at.
    SUsbTraceEvent OnHandle(EUsbOp op, UsbHandle handle);
    void WriteLines();

    CClock& m_clock;
    std::ostream& m_out;
    const std::size_t m_nQueueLines;
    std::mutex m_mutex;
    std::map<UsbHandle, std::uint32_t> m_openedAt; // guarded by m_mutex
    std::condition_variable m_wake;
    // Swapped whole with the writer's, so that both keep their room.
    std::vector<SQueued> m_queue;
    std::uint64_t m_nLost = 0;       // since the last line queued
    std::uint64_t m_nLostMicros = 0; // of the first of those
    std::uint64_t m_nLostInAll = 0;
    std::uint64_t m_nFinishMicros = 0;
    bool m_bWriterIdle = false;
    bool m_bFinishing = false;
    std::thread m_writer;
};

} // namespace quarn
