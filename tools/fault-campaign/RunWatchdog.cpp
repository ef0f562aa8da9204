/*
 * Runs a thread that aborts the process when a minute passes after a call of Begin without another
 * call or the destructor.
 */
#include "RunWatchdog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace quarn::campaign {

namespace {
constexpr std::chrono::seconds RUN_LIMIT{60};
} // namespace

CRunWatchdog::CRunWatchdog()
    : m_thread([this] { Watch(); })
{
}

CRunWatchdog::~CRunWatchdog()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void CRunWatchdog::Begin(std::uint64_t run)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nRun = run;
        ++m_nBegun;
    }
    m_changed.notify_all();
}

void CRunWatchdog::Watch()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bStopping) {
        const std::uint64_t begun = m_nBegun;
        // Waiting releases the mutex, so Begin can get in. The result is false only when the limit
        // passed with no new run and no stop; before the first Begin that just starts another
        // wait.
        const bool moved = m_changed.wait_for(lock, RUN_LIMIT, [&] { return m_bStopping || m_nBegun != begun; });
        if (!moved && begun > 0) {
            std::fprintf(stderr, "fault-campaign: run %llu hangs\n", static_cast<unsigned long long>(m_nRun));
            std::abort();
        }
    }
}

} // namespace quarn::campaign
