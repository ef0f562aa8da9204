/*
 * Plays a recorded trace back as a box. The constructor turns the events into expected writes,
 * steps of bus state and chunks of reply bytes; steps and chunks are stamped with a point, the
 * writes made so far and the microseconds since the last one. During the replay Now gives the
 * current point on that scale, StateAt looks up bus state by it, and Deliver moves due chunks into
 * the queue that CheckRxQueue and Read serve. Write compares the program with the trace and
 * advances the point, or sets m_bDiverged for good. One mutex guards what changes during the
 * replay.
 */
#include "link/trace/ReplayUsb.h"

#include <algorithm>
#include <cstring>

namespace quarn {

namespace {

// A queue query takes bus time: a busy poll moves a virtual clock on.
constexpr std::uint64_t QUERY_COST_MICROS = 20;

// Dereferences without a test, so DescribeDivergence deals with a missing side before it formats
// the other one.
std::string Bytes(const std::optional<std::vector<std::uint8_t>>& bytes)
{
    return HexText(bytes->data(), bytes->size());
}

} // namespace

// Events are appended as they are parsed, so after a failure those from the lines before the bad
// one remain in `events`. Blank lines are skipped but counted, which keeps the reported number
// equal to the line's place in the input.
bool ReadUsbTrace(std::istream& in, std::vector<SUsbTraceEvent>& events, std::string& error)
{
    std::size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        const std::optional<SUsbTraceEvent> event = ParseTraceLine(line);
        if (!event) {
            // The recorder marks where its queue was full and calls went unrecorded.
            if (line.find("\"lostLines") != std::string::npos) {
                error = "line " + std::to_string(number)
                    + " marks calls that the recorder could not keep up with: the trace is incomplete and cannot be "
                      "replayed";
                return false;
            }
            error = "line " + std::to_string(number) + " is not a call of the USB trace";
            return false;
        }
        events.push_back(*event);
    }
    return true;
}

std::string DescribeDivergence(const SReplayDivergence& divergence, std::uint64_t traceWrites)
{
    const std::string index = "write " + std::to_string(divergence.writeIndex);
    if (!divergence.actual)
        return "the run ended after " + std::to_string(divergence.writeIndex - 1) + " of the trace's "
            + std::to_string(traceWrites) + " writes; " + index + " would have been " + Bytes(divergence.expected);
    if (!divergence.expected)
        return index + " is one more than the trace's " + std::to_string(traceWrites) + ": got "
            + Bytes(divergence.actual);
    // The device is compared before the bytes are blamed: a write that differs in both is reported
    // as a wrong device, with both byte strings shown.
    if (divergence.expectedDevice != divergence.actualDevice)
        return index + " went to another device than in the trace: expected " + Bytes(divergence.expected)
            + " to device " + std::to_string(divergence.expectedDevice) + ", got " + Bytes(divergence.actual)
            + " to device " + std::to_string(divergence.actualDevice);
    return index + " differs from the trace: expected " + Bytes(divergence.expected) + ", got "
        + Bytes(divergence.actual);
}

// Until the first write, offsets count from the moment of construction, just as the trace's count
// from its first event.
CReplayUsb::CReplayUsb(const std::vector<SUsbTraceEvent>& events, CClock& clock)
    : m_clock(clock)
    , m_nLastWriteMicros(clock.NowMicros())
{
    Learn(events);
}

void CReplayUsb::Learn(const std::vector<SUsbTraceEvent>& events)
{
    std::vector<SPoint> points;
    std::uint64_t since = events.empty() ? 0 : events.front().micros;
    for (const SUsbTraceEvent& event : events) {
        // With the first event at 1000, a write at 1200 and a query at 1500, the points are {0,
        // 0}, {0, 200} and {1, 300}. A write's own point still has the count before it, and a time
        // earlier than `since` gives offset 0.
        const SPoint at{m_writes.size(), event.micros > since ? event.micros - since : 0};
        points.push_back(at);
        switch (event.op) {
        case EUsbOp::GetNumDevices:
            m_counts.push_back({at, {event.status, event.count}});
            break;
        case EUsbOp::GetProductString:
            m_texts[{event.index, event.kind}].push_back({at, {event.status, event.text}});
            break;
        case EUsbOp::Open:
            m_opens[event.index].push_back({at, event.status});
            break;
        case EUsbOp::CheckRxQueue:
            m_queries.push_back({at, event.status});
            break;
        case EUsbOp::BusPath:
            m_busPaths[event.index].push_back({at, event.text});
            break;
        case EUsbOp::SerialNumber:
            m_serials[event.index].push_back({at, event.text});
            break;
        case EUsbOp::Write:
            m_writes.push_back(event.bytes);
            m_writeDevices.push_back(event.index);
            m_writeResults.emplace_back(event.status, event.done);
            since = event.micros;
            break;
        case EUsbOp::Close:
        case EUsbOp::SetTimeouts:
        case EUsbOp::Read:
            break;
        }
    }
    LearnReplies(events, points);
}

// The bytes that each opened handle read, in order, and when each was first
// seen: at the first queue query that counted it, or else at its read.
void CReplayUsb::LearnReplies(const std::vector<SUsbTraceEvent>& events, const std::vector<SPoint>& points)
{
    struct SSession {
        std::vector<std::uint8_t> stream;
        std::vector<SPoint> seen;
        std::uint64_t consumed = 0;
    };
    // The first pass assigns events to sessions and collects each session's whole stream; the
    // second finds when its bytes were first seen. They cannot be merged, because a query may
    // count bytes that only a later read reveals.
    std::vector<SSession> sessions;
    std::vector<int> sessionOf(events.size(), -1);
    std::map<UsbHandle, int> open;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const SUsbTraceEvent& event = events[i];
        if (event.op == EUsbOp::Open && event.status == USB_SUCCESS) {
            // A handle value that the trace opens again starts a new session, so the streams of
            // two openings never mix.
            open[event.handle] = int(sessions.size());
            sessions.emplace_back();
            continue;
        }
        const auto found = open.find(event.handle);
        if (found == open.end())
            continue;
        sessionOf[i] = found->second;
        if (event.op == EUsbOp::Close)
            open.erase(found);
        else if (event.op == EUsbOp::Read && event.status == USB_SUCCESS)
            sessions[std::size_t(found->second)].stream.insert(sessions[std::size_t(found->second)].stream.end(),
                                                               event.bytes.begin(), event.bytes.end());
    }
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (sessionOf[i] < 0 || events[i].status != USB_SUCCESS)
            continue;
        SSession& session = sessions[std::size_t(sessionOf[i])];
        std::uint64_t known = 0;
        if (events[i].op == EUsbOp::CheckRxQueue) {
            // Bytes known so far are those already read plus those queued: after 4 read bytes, a
            // query that counts 3 makes 7 known, and bytes not seen earlier get this query's
            // point.
            known = session.consumed + events[i].done;
        } else if (events[i].op == EUsbOp::Read) {
            session.consumed += events[i].done;
            known = session.consumed;
        }
        // The stream's size is the cap, so counted bytes that no read returned get no point. A
        // count lower than an earlier one adds nothing.
        while (session.seen.size() < std::min<std::uint64_t>(known, session.stream.size()))
            session.seen.push_back(points[i]);
    }
    for (const SSession& session : sessions) {
        for (std::size_t k = 0; k < session.seen.size(); ++k) {
            const SPoint& at = session.seen[k];
            // Neighbouring bytes with the same point share a chunk. The test for k == 0 keeps
            // sessions apart and makes sure that back() has a chunk to refer to.
            if (k == 0 || at.writes != session.seen[k - 1].writes || at.offset != session.seen[k - 1].offset)
                m_chunks.push_back({at, {}});
            m_chunks.back().bytes.push_back(session.stream[k]);
        }
    }
    // Deliver walks the chunks with a single index and stops at the first that is not due, so they
    // must be in time order across sessions. The comparison is a strict "earlier than", as sorting
    // requires; <= alone would be true for equal points.
    std::stable_sort(m_chunks.begin(), m_chunks.end(),
                     [](const SChunk& a, const SChunk& b) { return a.at <= b.at && !(b.at <= a.at); });
}

CReplayUsb::SPoint CReplayUsb::Now() const
{
    const std::uint64_t now = m_clock.NowMicros();
    return {m_nWritesMade, now > m_nLastWriteMicros ? now - m_nLastWriteMicros : 0};
}

// The scan stops at the first step later than `now`, so it relies on the recorded order. The
// result points into the vector, which stays valid because only the constructor fills it.
template <typename T> const T* CReplayUsb::StateAt(const std::vector<SStep<T>>& steps, const SPoint& now) const
{
    if (steps.empty())
        return nullptr;
    const T* state = &steps.front().value;
    for (const SStep<T>& step : steps) {
        if (!(step.at <= now))
            break;
        state = &step.value;
    }
    return state;
}

void CReplayUsb::Deliver()
{
    const SPoint now = Now();
    while (m_nNextChunk < m_chunks.size() && m_chunks[m_nNextChunk].at <= now) {
        // A reply that comes while no box is open is lost, as on the bus.
        if (m_hOpen != INVALID_HANDLE && !m_bDiverged)
            m_queue.insert(m_queue.end(), m_chunks[m_nNextChunk].bytes.begin(), m_chunks[m_nNextChunk].bytes.end());
        // The index advances for dropped chunks too, so a reply missed while closed does not turn
        // up after a later Open.
        ++m_nNextChunk;
    }
}

UsbStatus CReplayUsb::GetNumDevices(std::uint32_t& count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    count = 0;
    const auto* state = StateAt(m_counts, Now());
    // A trace without any device count reads as an empty bus, not as a failure.
    if (!state)
        return USB_SUCCESS;
    count = state->second;
    return state->first;
}

UsbStatus CReplayUsb::GetProductString(std::uint32_t index, char* buffer, std::uint32_t kind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_texts.find({index, kind});
    const auto* state = found == m_texts.end() ? nullptr : StateAt(found->second, Now());
    if (!state || state->first != USB_SUCCESS)
        return USB_ERROR;
    // Longer texts are cut to leave room for the terminator; the caller's buffer must hold up to
    // USB_STRING_BUFFER bytes.
    const std::size_t length = std::min<std::size_t>(state->second.size(), USB_STRING_BUFFER - 1);
    std::memcpy(buffer, state->second.data(), length);
    buffer[length] = 0;
    return USB_SUCCESS;
}

UsbStatus CReplayUsb::Open(std::uint32_t index, UsbHandle& handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    handle = INVALID_HANDLE;
    // Uses up the replies already due before the new handle exists; otherwise the next call would
    // deliver them to it.
    Deliver();
    const auto found = m_opens.find(index);
    const UsbStatus* state = found == m_opens.end() ? nullptr : StateAt(found->second, Now());
    if (!state || *state != USB_SUCCESS)
        return USB_ERROR;
    // One handle is open at a time: a second Open replaces the first, whose calls then fail.
    handle = m_hOpen = m_nNextHandle++;
    m_nOpenIndex = index;
    m_queue.clear();
    return USB_SUCCESS;
}

UsbStatus CReplayUsb::Close(UsbHandle handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (handle == INVALID_HANDLE || handle != m_hOpen)
        return USB_ERROR;
    m_hOpen = INVALID_HANDLE;
    m_nOpenIndex = NO_DEVICE;
    m_queue.clear();
    return USB_SUCCESS;
}

UsbStatus CReplayUsb::Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    written = 0;
    Deliver();
    if (m_bDiverged)
        return USB_ERROR;
    const std::vector<std::uint8_t> actual(bytes, bytes + count);
    // A closed or stale handle counts as NO_DEVICE, so its write diverges even with the right
    // bytes, unless the trace has NO_DEVICE there too.
    const std::uint32_t device = handle == m_hOpen ? m_nOpenIndex : NO_DEVICE;
    if (m_nWritesMade >= m_writes.size() || m_writes[m_nWritesMade] != actual
        || m_writeDevices[m_nWritesMade] != device) {
        m_bDiverged = true;
        m_divergence.writeIndex = m_nWritesMade + 1;
        // Past the trace's last write `expected` stays empty, which DescribeDivergence reports as
        // one write too many.
        if (m_nWritesMade < m_writes.size()) {
            m_divergence.expected = m_writes[m_nWritesMade];
            m_divergence.expectedDevice = m_writeDevices[m_nWritesMade];
        }
        m_divergence.actual = actual;
        m_divergence.actualDevice = device;
        m_queue.clear();
        return USB_ERROR;
    }
    // A matching write returns the recorded status, even a failure, and still counts as made.
    const auto [status, done] = m_writeResults[m_nWritesMade];
    // Points compare the write count first, so replies still pending from earlier writes become
    // due at once here, whatever their offset. The time below must move together with the count,
    // or the new write's replies would be measured from the old one.
    ++m_nWritesMade;
    m_nLastWriteMicros = m_clock.NowMicros();
    written = std::min(done, count);
    return status;
}

UsbStatus CReplayUsb::CheckRxQueue(UsbHandle handle, std::uint32_t& queued, std::uint32_t& queueStatus)
{
    // Spent before Deliver, so a reply that falls due within this time is already counted by this
    // query.
    m_clock.Spend(QUERY_COST_MICROS);
    std::lock_guard<std::mutex> lock(m_mutex);
    queued = 0;
    queueStatus = 0;
    Deliver();
    if (!HandleOpen(handle))
        return USB_ERROR;
    const UsbStatus* state = StateAt(m_queries, Now());
    // A recorded failure leaves the queue as it is; the bytes can be counted again once the trace
    // shows a query that succeeded.
    if (state && *state != USB_SUCCESS)
        return *state;
    queued = std::uint32_t(m_queue.size());
    return USB_SUCCESS;
}

UsbStatus CReplayUsb::Read(UsbHandle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& read)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    read = 0;
    Deliver();
    if (!HandleOpen(handle))
        return USB_ERROR;
    // Does not wait for missing bytes: an empty queue gives success with 0 read.
    read = std::uint32_t(std::min<std::size_t>(count, m_queue.size()));
    std::copy_n(m_queue.begin(), read, buffer);
    m_queue.erase(m_queue.begin(), m_queue.begin() + read);
    return USB_SUCCESS;
}

// Works out from the chunks when `minBytes` will be there and sleeps until then, or for the full
// `maxMs` if they will not come in time or the handle is not open.
void CReplayUsb::WaitForRxQueue(UsbHandle handle, std::uint32_t minBytes, std::uint32_t maxMs)
{
    std::uint64_t until = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Deliver();
        const std::uint64_t now = m_clock.NowMicros();
        // Widened before the multiplication: 5,000,000 ms is 5,000,000,000 microseconds, more than
        // 32 bits hold.
        until = now + std::uint64_t(maxMs) * 1000;
        std::size_t coming = m_queue.size();
        if (HandleOpen(handle) && coming >= minBytes)
            until = now;
        // Only replies to the writes made so far can come while waiting.
        for (std::size_t next = m_nNextChunk; HandleOpen(handle) && coming < minBytes && next < m_chunks.size()
             && m_chunks[next].at.writes == m_nWritesMade;
             ++next) {
            // With 2 bytes queued, 5 wanted and chunks of 1 and 4 bytes at offsets 300 and 700,
            // the second brings the sum to 7, so a write made at 10000 ends the wait at 10700.
            coming += m_chunks[next].bytes.size();
            if (coming >= minBytes)
                until = std::min(until, m_nLastWriteMicros + m_chunks[next].at.offset);
        }
    }
    // Sleeps with the mutex released, so other calls can go on. The bytes enter the queue only at
    // the next call that runs Deliver.
    m_clock.SleepUntilMicros(until);
}

std::string CReplayUsb::TextAt(const std::map<std::uint32_t, std::vector<SStep<std::string>>>& texts,
                               std::uint32_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = texts.find(index);
    const std::string* text = found == texts.end() ? nullptr : StateAt(found->second, Now());
    return text ? *text : std::string();
}

std::string CReplayUsb::BusPath(std::uint32_t index) { return TextAt(m_busPaths, index); }

std::string CReplayUsb::SerialNumber(std::uint32_t index) { return TextAt(m_serials, index); }

std::optional<SReplayDivergence> CReplayUsb::Divergence()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bDiverged)
        return m_divergence;
    // With 3 of 5 writes made, this names write 4 as missing. It cannot tell a finished run from
    // one still going, so the answer is meaningful only after the program's last write.
    if (m_nWritesMade < m_writes.size())
        return SReplayDivergence{m_nWritesMade + 1, m_writes[m_nWritesMade], std::nullopt,
                                 m_writeDevices[m_nWritesMade], NO_DEVICE};
    return std::nullopt;
}

} // namespace quarn
