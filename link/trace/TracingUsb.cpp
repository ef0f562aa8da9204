/*
 * Passes each traced USB call to the device underneath, then queues a copy of its arguments and
 * results for a second thread to write out as text. An override fills an event, calls its
 * CForwardingUsb namesake and hands the event to Record, which stamps and queues it and gives back
 * the device's own status. WriteLines swaps the queue for its own empty one under m_mutex and
 * writes with the lock released, so callers do not wait for the stream. The stream must outlive
 * Finish; calls made after it still reach the device but leave no line.
 */
#include "link/trace/TracingUsb.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace quarn {

namespace {
SUsbTraceEvent Event(EUsbOp op)
{
    SUsbTraceEvent event;
    event.op = op;
    return event;
}
} // namespace

// The thread starts in the initialiser list, possibly before this body runs, and uses the members
// declared ahead of m_writer, so m_writer must stay last in the class. The reserve takes the lock
// because the thread may already be looking at m_queue. A queue length of 0 becomes 1, since with
// 0 Record would turn down every call.
CTracingUsb::CTracingUsb(CUsbXpress& device, CClock& clock, std::ostream& out, std::size_t queueLines)
    : CForwardingUsb(device)
    , m_clock(clock)
    , m_out(out)
    , m_nQueueLines(std::max<std::size_t>(queueLines, 1))
    , m_writer([this] { WriteLines(); })
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.reserve(m_nQueueLines);
}

CTracingUsb::~CTracingUsb() { Finish(); }

void CTracingUsb::Finish()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the first call sets the time, so the destructor after an explicit Finish does not
        // move it. It is set before the flag, under the same lock, so the writer can read it
        // unlocked once it has seen the flag.
        if (!m_bFinishing)
            m_nFinishMicros = m_clock.NowMicros();
        m_bFinishing = true;
    }
    m_wake.notify_all();
    if (m_writer.joinable())
        m_writer.join();
}

SUsbTraceEvent CTracingUsb::OnHandle(EUsbOp op, UsbHandle handle)
{
    SUsbTraceEvent event = Event(op);
    event.handle = handle;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The overrides come here before they call the device: Close removes this entry once it
    // succeeds, and its line still needs the index.
    const auto found = m_openedAt.find(handle);
    event.index = found == m_openedAt.end() ? NO_DEVICE : found->second;
    return event;
}

UsbStatus CTracingUsb::Record(SUsbTraceEvent event)
{
    event.micros = m_clock.NowMicros();
    const UsbStatus status = event.status;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bFinishing)
            return status;
        if (m_queue.size() >= m_nQueueLines) {
            // The time of the first loss in a gap is kept for the whole gap. With room for 2
            // lines, calls at 10 and 20 are queued and those at 30 and 40 lost; the next one
            // queued, at 50, carries lostBefore 2 and lostMicros 30, so the gap's line comes out
            // just ahead of it.
            if (m_nLost++ == 0)
                m_nLostMicros = event.micros;
            ++m_nLostInAll;
            return status;
        }
        m_queue.push_back({std::move(event), m_nLost, m_nLostMicros});
        m_nLost = 0;
        // One wake-up for a burst of calls: the writer gathers the rest.
        wake = m_bWriterIdle || m_queue.size() == m_nQueueLines / 2;
        // Cleared so that the next calls of the burst do not notify again. A writer busy with a
        // batch needs no signal, as it checks the queue before it sleeps.
        m_bWriterIdle = false;
    }
    if (wake)
        m_wake.notify_one();
    return status;
}

std::uint64_t CTracingUsb::LostLines()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nLostInAll;
}

void CTracingUsb::WriteLines()
{
    // Lines gather this long after the first of a burst before they are
    // written and flushed together.
    constexpr auto GATHER = std::chrono::milliseconds(20);
    std::vector<SQueued> batch;
    batch.reserve(m_nQueueLines);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_bWriterIdle = m_queue.empty();
        m_wake.wait(lock, [&] { return !m_queue.empty() || m_bFinishing; });
        m_bWriterIdle = false;
        // The wait gives up the lock, so calls go on queueing meanwhile. It ends early at half the
        // queue, 8192 of 16384 lines, which leaves the other half as room while the batch is
        // written.
        m_wake.wait_for(lock, GATHER, [&] { return m_bFinishing || m_queue.size() >= m_nQueueLines / 2; });
        batch.swap(m_queue);
        // Read under the same lock as the swap: once the flag is set Record queues nothing, so no
        // line can follow this batch.
        const bool last = m_bFinishing;
        const std::uint64_t lostAtEnd = last ? m_nLost : 0;
        const std::uint64_t lostAtEndMicros = m_nLostMicros;
        const std::uint64_t lostInAll = m_nLostInAll;
        lock.unlock();
        for (const SQueued& queued : batch) {
            if (queued.lostBefore > 0)
                m_out << "{\"us\":" << queued.lostMicros << ",\"lostLines\":" << queued.lostBefore << "}\n";
            m_out << FormatTraceLine(queued.event) << '\n';
        }
        batch.clear();
        if (last) {
            // Losses that no later queued call could carry.
            if (lostAtEnd > 0)
                m_out << "{\"us\":" << lostAtEndMicros << ",\"lostLines\":" << lostAtEnd << "}\n";
            if (lostInAll > 0)
                m_out << "{\"us\":" << m_nFinishMicros << ",\"lostLinesInAll\":" << lostInAll << "}\n";
        }
        m_out.flush();
        if (last)
            return;
        lock.lock();
    }
}

UsbStatus CTracingUsb::GetNumDevices(std::uint32_t& count)
{
    SUsbTraceEvent event = Event(EUsbOp::GetNumDevices);
    event.status = CForwardingUsb::GetNumDevices(count);
    event.count = count;
    return Record(std::move(event));
}

UsbStatus CTracingUsb::GetProductString(std::uint32_t index, char* buffer, std::uint32_t kind)
{
    SUsbTraceEvent event = Event(EUsbOp::GetProductString);
    event.index = index;
    event.kind = kind;
    event.status = CForwardingUsb::GetProductString(index, buffer, kind);
    // The buffer is read only after a success, and no further than USB_STRING_BUFFER even if no
    // terminator is found.
    if (event.status == USB_SUCCESS)
        event.text.assign(buffer, strnlen(buffer, USB_STRING_BUFFER));
    return Record(std::move(event));
}

UsbStatus CTracingUsb::Open(std::uint32_t index, UsbHandle& handle)
{
    SUsbTraceEvent event = Event(EUsbOp::Open);
    event.index = index;
    event.status = CForwardingUsb::Open(index, handle);
    event.handle = handle;
    if (event.status == USB_SUCCESS) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Assignment, not insertion, so a handle value given out again takes the index of its
        // latest Open.
        m_openedAt[handle] = index;
    }
    return Record(std::move(event));
}

UsbStatus CTracingUsb::Close(UsbHandle handle)
{
    SUsbTraceEvent event = OnHandle(EUsbOp::Close, handle);
    event.status = CForwardingUsb::Close(handle);
    if (event.status == USB_SUCCESS) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_openedAt.erase(handle);
    }
    return Record(std::move(event));
}

UsbStatus CTracingUsb::SetTimeouts(std::uint32_t readMs, std::uint32_t writeMs)
{
    SUsbTraceEvent event = Event(EUsbOp::SetTimeouts);
    event.readMs = readMs;
    event.writeMs = writeMs;
    event.status = CForwardingUsb::SetTimeouts(readMs, writeMs);
    return Record(std::move(event));
}

UsbStatus CTracingUsb::Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written)
{
    SUsbTraceEvent event = OnHandle(EUsbOp::Write, handle);
    event.count = count;
    // All the bytes asked for are kept, even when fewer go out: count 8 with written 3 still
    // records 8 bytes.
    event.bytes.assign(bytes, bytes + count);
    event.status = CForwardingUsb::Write(handle, bytes, count, written);
    event.done = written;
    return Record(std::move(event));
}

UsbStatus CTracingUsb::CheckRxQueue(UsbHandle handle, std::uint32_t& queued, std::uint32_t& queueStatus)
{
    SUsbTraceEvent event = OnHandle(EUsbOp::CheckRxQueue, handle);
    event.status = CForwardingUsb::CheckRxQueue(handle, queued, queueStatus);
    event.done = queued;
    return Record(std::move(event));
}

UsbStatus CTracingUsb::Read(UsbHandle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& read)
{
    SUsbTraceEvent event = OnHandle(EUsbOp::Read, handle);
    event.count = count;
    event.status = CForwardingUsb::Read(handle, buffer, count, read);
    event.done = read;
    // The smaller of the two keeps the copy inside the caller's buffer, while `done` keeps the
    // number as the device reported it.
    event.bytes.assign(buffer, buffer + std::min(read, count));
    return Record(std::move(event));
}

std::string CTracingUsb::RecordText(EUsbOp op, std::uint32_t index, std::string text)
{
    SUsbTraceEvent event = Event(op);
    event.index = index;
    event.text = std::move(text);
    // Passed as a copy, not moved, because the text is still to be returned.
    Record(event);
    return event.text;
}

std::string CTracingUsb::BusPath(std::uint32_t index)
{
    return RecordText(EUsbOp::BusPath, index, CForwardingUsb::BusPath(index));
}

std::string CTracingUsb::SerialNumber(std::uint32_t index)
{
    return RecordText(EUsbOp::SerialNumber, index, CForwardingUsb::SerialNumber(index));
}

} // namespace quarn
