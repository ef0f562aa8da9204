#pragma once
// Ends the campaign when one run does not finish in real time: a run takes
// milliseconds, so a run that is still going after a minute hangs, and the
// campaign says which one instead of waiting for the test runner's timeout.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace quarn::campaign {

class CRunWatchdog {
public:
    CRunWatchdog();
    ~CRunWatchdog();
    CRunWatchdog(const CRunWatchdog&) = delete;
    CRunWatchdog& operator=(const CRunWatchdog&) = delete;

    // Run `run` begins; the previous one has ended.
    void Begin(std::uint64_t run);

private:
    void Watch();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_nRun = 0;
    std::uint64_t m_nBegun = 0; // runs begun so far
    bool m_bStopping = false;
    std::thread m_thread;
};

} // namespace quarn::campaign
