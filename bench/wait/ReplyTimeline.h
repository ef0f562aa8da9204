#pragma once
// Where the time of each reply goes on the backend's wait path, stamped on
// CLOCK_MONOTONIC in nanoseconds. The transport reports when the box's reply
// was due, when its waiting thread woke and when it completed the IN transfer;
// the program's side (seen from the caller of the backend) reports when the
// waiting call returned, when the read returned the reply and when the next
// write began. Only replies that came through the wait are counted, and only
// those due one reply latency after their write (the erase's answer waits for
// the ESC instead).

#include "link/Clock.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn::bench {

std::uint64_t MonotonicNanos();

// The instant on CLOCK_MONOTONIC at which the real clock `clock` reads 0.
std::uint64_t ClockOriginNanos(CClock& clock);

// One reply's phases, in nanoseconds.
struct SReplyPhases {
    std::int64_t writeToDue;   // write call to the box's due time, beyond the latency
    std::int64_t dueToWake;    // the transport's thread wakes after the due time
    std::int64_t wakeToDone;   // the transport takes the reply from the emulated box
    std::int64_t doneToReturn; // the backend's waiting call returns to its caller
    std::int64_t returnToRead; // the caller polls the queue and reads the reply
    std::int64_t readToWrite;  // the update's own work until its next write
};

class CReplyTimeline {
public:
    explicit CReplyTimeline(std::uint64_t latencyMicros)
        : m_nLatencyNanos(std::int64_t(latencyMicros) * 1000)
    {
    }

    // Forgets everything stamped so far.
    void Clear();

    // The transport's side: a call that handles the bus's events (one poll()
    // each, as in libusb), and a completed IN transfer.
    void OnEventsHandled() { ++m_nEventsHandled; }
    void OnInCompleted(std::uint64_t dueNanos, std::uint64_t wokeNanos, std::uint64_t completedNanos);
    // The caller's side.
    void OnWaitReturned(std::uint64_t nanos);
    void OnReadReturned(std::uint64_t nanos, std::uint32_t bytes);
    void OnWriteCalled(std::uint64_t nanos);

    const std::vector<SReplyPhases>& Replies() const { return m_replies; }
    // Replies completed without a wait returning after them: the poll before
    // the wait found them.
    std::size_t RepliesFoundByPoll() const { return m_nFoundByPoll; }
    std::size_t EventsHandled() const { return m_nEventsHandled; }

private:
    struct SCycle {
        std::uint64_t write = 0;
        std::uint64_t due = 0;
        std::uint64_t woke = 0;
        std::uint64_t completed = 0;
        std::uint64_t waitReturned = 0;
        std::uint64_t read = 0;
    };

    std::int64_t m_nLatencyNanos;
    SCycle m_cycle;
    std::vector<SReplyPhases> m_replies;
    std::size_t m_nFoundByPoll = 0;
    std::size_t m_nEventsHandled = 0;
};

} // namespace quarn::bench
