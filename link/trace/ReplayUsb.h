#pragma once
// A box that answers as a recorded trace (UsbTraceEvent.h) did. The
// program's writes must match the trace's writes in order, in their bytes
// and in the index of the device they go to; the replies come as many
// microseconds after the matching write as they did in the trace. What the
// bus showed (device count, ID texts, bus paths and serial numbers, whether
// a device opened, a failing queue query) is taken from the trace at the
// same point: after as many writes, as long after the last of them. The
// first write that differs ends the replay: from then on the box answers
// nothing and every write fails, and Divergence() tells which write it was.
//
// Bytes that the trace shows queued but never read are not known, so they
// are not replayed; neither are failed reads.

#include "link/Clock.h"
#include "link/UsbXpress.h"
#include "link/trace/UsbTraceEvent.h"

#include <cstdint>
#include <deque>
#include <istream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quarn {

struct SReplayDivergence {
    std::uint64_t writeIndex = 0;                      // counted from 1
    std::optional<std::vector<std::uint8_t>> expected; // none: the trace had no more writes
    std::optional<std::vector<std::uint8_t>> actual;   // none: the program made no more writes
    std::uint32_t expectedDevice = 0;                  // the index the trace's write went to
    std::uint32_t actualDevice = 0;                    // the index the program's write went to
};

// The trace's lines; false with `error` naming the first line that is not one.
bool ReadUsbTrace(std::istream& in, std::vector<SUsbTraceEvent>& events, std::string& error);

// "write 12 differs from the trace: expected d5, got d9" and the like.
std::string DescribeDivergence(const SReplayDivergence& divergence, std::uint64_t traceWrites);

class CReplayUsb final : public CUsbXpress {
public:
    CReplayUsb(const std::vector<SUsbTraceEvent>& events, CClock& clock);

    UsbStatus GetNumDevices(std::uint32_t& count) override;
    UsbStatus GetProductString(std::uint32_t index, char* buffer, std::uint32_t kind) override;
    UsbStatus Open(std::uint32_t index, UsbHandle& handle) override;
    UsbStatus Close(UsbHandle handle) override;
    UsbStatus SetTimeouts(std::uint32_t, std::uint32_t) override { return USB_SUCCESS; }
    UsbStatus Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written) override;
    UsbStatus CheckRxQueue(UsbHandle handle, std::uint32_t& queued, std::uint32_t& queueStatus) override;
    UsbStatus Read(UsbHandle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& read) override;
    void WaitForRxQueue(UsbHandle handle, std::uint32_t minBytes, std::uint32_t maxMs) override;
    std::string BusPath(std::uint32_t index) override;
    std::string SerialNumber(std::uint32_t index) override;

    std::uint64_t TraceWrites() const { return m_writes.size(); }
    // The first difference between the program's writes and the trace's:
    // a differing write, or, once the run is over, writes of the trace that
    // the program never made.
    std::optional<SReplayDivergence> Divergence();

private:
    // A point of the session: after `writes` writes, `offset` microseconds
    // after the last of them (or after the start).
    struct SPoint {
        std::uint64_t writes = 0;
        std::uint64_t offset = 0;
        bool operator<=(const SPoint& other) const
        {
            return writes < other.writes || (writes == other.writes && offset <= other.offset);
        }
    };
    template <typename T> struct SStep {
        SPoint at;
        T value;
    };
    struct SChunk {
        SPoint at;
        std::vector<std::uint8_t> bytes;
    };

    void Learn(const std::vector<SUsbTraceEvent>& events);
    void LearnReplies(const std::vector<SUsbTraceEvent>& events, const std::vector<SPoint>& points);
    SPoint Now() const;
    // The value that the trace last showed at or before `now`; the first one
    // before anything was shown.
    template <typename T> const T* StateAt(const std::vector<SStep<T>>& steps, const SPoint& now) const;
    // Moves the replies that are due into the open handle's queue.
    void Deliver();
    bool HandleOpen(UsbHandle handle) const { return !m_bDiverged && handle == m_hOpen; }
    // The text the trace last gave for device `index`; empty when none.
    std::string TextAt(const std::map<std::uint32_t, std::vector<SStep<std::string>>>& texts, std::uint32_t index);

    CClock& m_clock;
    std::mutex m_mutex;
    std::vector<std::vector<std::uint8_t>> m_writes;
    std::vector<std::uint32_t> m_writeDevices;                       // the index each write went to
    std::vector<std::pair<UsbStatus, std::uint32_t>> m_writeResults; // status and bytes written
    std::vector<SStep<std::pair<UsbStatus, std::uint32_t>>> m_counts;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<SStep<std::pair<UsbStatus, std::string>>>> m_texts;
    std::map<std::uint32_t, std::vector<SStep<UsbStatus>>> m_opens;
    std::map<std::uint32_t, std::vector<SStep<std::string>>> m_busPaths;
    std::map<std::uint32_t, std::vector<SStep<std::string>>> m_serials;
    std::vector<SStep<UsbStatus>> m_queries;
    std::vector<SChunk> m_chunks;

    std::uint64_t m_nWritesMade = 0;
    std::uint64_t m_nLastWriteMicros = 0;
    std::size_t m_nNextChunk = 0;
    UsbHandle m_hOpen = INVALID_HANDLE;
    std::uint32_t m_nOpenIndex = NO_DEVICE; // the index m_hOpen was opened at
    UsbHandle m_nNextHandle = 1;
    std::deque<std::uint8_t> m_queue;
    bool m_bDiverged = false;
    SReplayDivergence m_divergence;
};

} // namespace quarn
