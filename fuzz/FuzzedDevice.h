#pragma once
// A programming box whose every answer comes from the fuzz input: for each
// host write it takes from the input whether the write fails or goes out
// short, whether the next queue query fails or the next read comes up short,
// how long the answer takes and which bytes it holds (none, a few, or more
// than the link's buffer). Once the input is used up the device stays
// silent. It counts what the host did, so a target can check each wait
// against its bounds and each result against the bytes actually read.

#include "link/Clock.h"
#include "link/UsbXpress.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <deque>
#include <vector>

namespace quarn::fuzz {

struct SDeviceStats {
    std::uint64_t queries = 0; // receive-queue queries, failed ones included
    std::uint64_t failedQueries = 0;
    std::uint64_t reads = 0;
    std::uint64_t waits = 0;       // pauses between polls
    std::uint32_t largestRead = 0; // the most bytes any read asked for
};

class CFuzzedDevice final : public CUsbXpress {
public:
    static constexpr std::uint64_t QUERY_COST_MICROS = 10;

    // `earlyWake`: a pause between polls ends once the awaited bytes are due,
    // as the real backend's receive path ends it; otherwise it is a plain sleep.
    CFuzzedDevice(CVirtualClock& clock, FuzzedDataProvider& input, bool earlyWake)
        : m_clock(clock)
        , m_input(input)
        , m_bEarlyWake(earlyWake)
    {
    }

    UsbStatus GetNumDevices(std::uint32_t& count) override;
    UsbStatus GetProductString(std::uint32_t index, char* buffer, std::uint32_t kind) override;
    UsbStatus Open(std::uint32_t index, UsbHandle& handle) override;
    UsbStatus Close(UsbHandle handle) override;
    UsbStatus SetTimeouts(std::uint32_t, std::uint32_t) override { return USB_SUCCESS; }
    UsbStatus Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written) override;
    UsbStatus CheckRxQueue(UsbHandle handle, std::uint32_t& queued, std::uint32_t& queueStatus) override;
    UsbStatus Read(UsbHandle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& read) override;
    void WaitForRxQueue(UsbHandle handle, std::uint32_t minBytes, std::uint32_t maxMs) override;

    const SDeviceStats& Stats() const { return m_stats; }
    // What the latest successful query reported.
    std::uint32_t LastQueued() const { return m_nLastQueued; }
    // The bytes the latest read took, and how many it asked for.
    const std::vector<std::uint8_t>& LastRead() const { return m_lastRead; }
    std::uint32_t LastReadAsked() const { return m_nLastReadAsked; }

private:
    struct SPending {
        std::uint64_t due;
        std::uint8_t value;
    };
    static constexpr UsbHandle HANDLE = 1;

    bool HandleValid(UsbHandle handle) const { return m_bOpen && handle == HANDLE; }
    std::uint32_t QueuedNow() const;

    CVirtualClock& m_clock;
    FuzzedDataProvider& m_input;
    bool m_bEarlyWake;
    bool m_bOpen = false;
    bool m_bFailNextQuery = false;
    bool m_bShortNextRead = false;
    std::deque<SPending> m_rx;
    SDeviceStats m_stats;
    std::uint32_t m_nLastQueued = 0;
    std::vector<std::uint8_t> m_lastRead;
    std::uint32_t m_nLastReadAsked = 0;
};

} // namespace quarn::fuzz
