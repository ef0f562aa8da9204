#pragma once
// A USB device that answers each host write from a script, byte by byte at
// chosen times on the virtual clock, and logs every write, queue query and
// read in order. It lets the page-bootloader tests place answers exactly:
// an acknowledgement after 99 or 101 ms, a CRC that trails its
// acknowledgement, a query that fails in the middle of a page.

#include "link/Clock.h"
#include "link/UsbXpress.h"

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

namespace quarn::test {

// Bytes that become readable `afterMicros` after the write they answer.
struct SArrival {
    std::uint64_t afterMicros = 0;
    std::vector<std::uint8_t> bytes;
};
using Answer = std::vector<SArrival>;

enum class ECall { Write, Query, Read };

struct SCall {
    ECall kind;
    std::uint64_t micros;            // virtual time of the call
    std::uint32_t count = 0;         // Query: bytes reported; Read: bytes asked for
    std::vector<std::uint8_t> bytes; // Write: bytes sent; Read: bytes taken
    bool failed = false;
};

class CScriptedUsb final : public CUsbXpress {
public:
    static constexpr UsbHandle HANDLE = 7;
    static constexpr std::uint64_t QUERY_COST_MICROS = 10;

    explicit CScriptedUsb(CVirtualClock& clock)
        : m_clock(clock)
    {
    }

    // The answer to the next write without an answer yet; writes beyond the
    // script are answered with silence.
    void QueueAnswer(Answer answer) { m_answers.push_back(std::move(answer)); }
    // Write number `write` (counted from 1) reports an error.
    void FailWrite(std::uint32_t write) { m_failWrites.insert(write); }
    // The first `queries` queries after write number `write` fail.
    void FailQueriesAfterWrite(std::uint32_t write, std::uint32_t queries) { m_failQueries[write] = queries; }
    // The first query after read number `read` (counted from 1) fails.
    void FailQueryAfterRead(std::uint32_t read) { m_failQueriesAfterRead.insert(read); }
    // The first read after write number `write` fails.
    void FailReadAfterWrite(std::uint32_t write) { m_failReads.insert(write); }

    const std::vector<SCall>& Calls() const { return m_calls; }
    std::vector<std::vector<std::uint8_t>> Writes() const;
    std::uint32_t QueuedNow() const;

    UsbStatus GetNumDevices(std::uint32_t& count) override;
    UsbStatus GetProductString(std::uint32_t, char*, std::uint32_t) override { return USB_ERROR; }
    UsbStatus Open(std::uint32_t, UsbHandle&) override { return USB_ERROR; }
    UsbStatus Close(UsbHandle) override { return USB_SUCCESS; }
    UsbStatus SetTimeouts(std::uint32_t, std::uint32_t) override { return USB_SUCCESS; }
    UsbStatus Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written) override;
    UsbStatus CheckRxQueue(UsbHandle handle, std::uint32_t& queued, std::uint32_t& queueStatus) override;
    UsbStatus Read(UsbHandle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& read) override;
    // Like the device: the pause ends when `minBytes` are due.
    void WaitForRxQueue(UsbHandle handle, std::uint32_t minBytes, std::uint32_t maxMs) override;

private:
    struct SPending {
        std::uint64_t due;
        std::uint8_t value;
    };

    CVirtualClock& m_clock;
    std::deque<Answer> m_answers;
    std::deque<SPending> m_rx;
    std::set<std::uint32_t> m_failWrites;
    std::map<std::uint32_t, std::uint32_t> m_failQueries;
    std::set<std::uint32_t> m_failReads;
    std::set<std::uint32_t> m_failQueriesAfterRead;
    std::uint32_t m_nWrites = 0;
    std::uint32_t m_nReads = 0;
    std::uint32_t m_nQueriesToFail = 0;
    bool m_bFailNextRead = false;
    std::vector<SCall> m_calls;
};

} // namespace quarn::test
