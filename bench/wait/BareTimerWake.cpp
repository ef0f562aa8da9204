/*
 * Repeats one cycle of arming a timer, sleeping in poll() and noting the delay, then reduces the
 * delays to a mean and a median in microseconds. Both stay 0 when nothing could be measured.
 */
#include "BareTimerWake.h"

#include "ReplyTimeline.h"

#include <algorithm>
#include <vector>

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace quarn::bench {

SBareWake MeasureBareTimerWake(std::uint64_t periodMicros, std::uint32_t count)
{
    SBareWake result;
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (timer < 0 || count == 0)
        return result;
    std::vector<std::int64_t> lateness;
    lateness.reserve(count);
    double sum = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The due time is absolute, so the time spent arming the timer is part of the wait and
        // does not push the expiry back.
        const std::uint64_t due = MonotonicNanos() + periodMicros * 1000;
        itimerspec when{};
        when.it_value.tv_sec = time_t(due / 1'000'000'000);
        when.it_value.tv_nsec = long(due % 1'000'000'000);
        timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr);
        pollfd expiry{timer, POLLIN, 0};
        while (poll(&expiry, 1, -1) <= 0) { }
        // Taken before the read, whose cost would otherwise count as lateness.
        const std::uint64_t woke = MonotonicNanos();
        std::uint64_t expirations = 0;
        if (read(timer, &expirations, sizeof expirations) != sizeof expirations)
            break;
        lateness.push_back(std::int64_t(woke - due));
        sum += double(lateness.back());
    }
    close(timer);
    if (lateness.empty())
        return result;
    const std::size_t middle = lateness.size() / 2;
    // Only the middle element has to be in its sorted place, so a full sort is not needed.
    std::nth_element(lateness.begin(), lateness.begin() + std::ptrdiff_t(middle), lateness.end());
    result.meanMicros = sum / double(lateness.size()) / 1000.0;
    result.medianMicros = double(lateness[middle]) / 1000.0;
    return result;
}

} // namespace quarn::bench
