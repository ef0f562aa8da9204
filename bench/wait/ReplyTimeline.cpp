#include "ReplyTimeline.h"

#include <ctime>

namespace quarn::bench {

std::uint64_t MonotonicNanos()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000'000 + std::uint64_t(now.tv_nsec);
}

std::uint64_t ClockOriginNanos(CClock& clock)
{
    // The real clock counts whole microseconds of CLOCK_MONOTONIC from its
    // own origin. Read between two readings of CLOCK_MONOTONIC that fall in
    // the same microsecond, it gives that origin exactly; the readings take
    // far less than a microsecond, so the first or second try does.
    for (;;) {
        const std::uint64_t before = MonotonicNanos();
        const std::uint64_t micros = clock.NowMicros();
        const std::uint64_t after = MonotonicNanos();
        if (before / 1000 == after / 1000)
            return (before / 1000 - micros) * 1000;
    }
}

void CReplyTimeline::Clear()
{
    m_cycle = {};
    m_replies.clear();
    m_nFoundByPoll = 0;
    m_nEventsHandled = 0;
}

void CReplyTimeline::OnInCompleted(std::uint64_t dueNanos, std::uint64_t wokeNanos, std::uint64_t completedNanos)
{
    if (m_cycle.write == 0 || m_cycle.completed != 0)
        return;
    m_cycle.due = dueNanos;
    m_cycle.woke = wokeNanos;
    m_cycle.completed = completedNanos;
}

void CReplyTimeline::OnWaitReturned(std::uint64_t nanos)
{
    if (m_cycle.completed != 0 && m_cycle.waitReturned == 0)
        m_cycle.waitReturned = nanos;
}

void CReplyTimeline::OnReadReturned(std::uint64_t nanos, std::uint32_t bytes)
{
    if (m_cycle.waitReturned != 0 && m_cycle.read == 0 && bytes > 0)
        m_cycle.read = nanos;
}

void CReplyTimeline::OnWriteCalled(std::uint64_t nanos)
{
    const SCycle& c = m_cycle;
    if (c.completed != 0 && c.waitReturned == 0) {
        ++m_nFoundByPoll;
    } else if (c.read != 0) {
        const std::int64_t writeToDue = std::int64_t(c.due - c.write) - m_nLatencyNanos;
        if (writeToDue < m_nLatencyNanos)
            m_replies.push_back({writeToDue, std::int64_t(c.woke - c.due), std::int64_t(c.completed - c.woke),
                                 std::int64_t(c.waitReturned - c.completed), std::int64_t(c.read - c.waitReturned),
                                 std::int64_t(nanos - c.read)});
    }
    m_cycle = {};
    m_cycle.write = nanos;
}

} // namespace quarn::bench
