#pragma once
// Ctrl+C and SIGTERM. Before the update starts, a request ends the run at the
// next step of the session. Once the update runs it is not cut short - a
// device left half written is worse than the wait: every request then only
// says so on the notice stream, and the program exits when the update ends
// (a bench of ESCs ends before the next one). Raise is safe to call from a
// signal handler.

#include <atomic>

namespace quarn {

inline constexpr char TEXT_WAIT_FOR_UPDATE[]
    = "\nquarn-flash: the update is running; the program will exit when it ends "
      "(a half-written device is worse than waiting).\n";

class CStopRequest {
public:
    // `noticeFd`: where the notice goes, standard error for the program.
    explicit CStopRequest(int noticeFd)
        : m_nNoticeFd(noticeFd)
    {
    }

    void Raise(int signal);
    // The signal that asked to stop outside an update; 0 when none did.
    int Signal() const;
    // The update is about to start: from now on requests only print the
    // notice. False when a stop was asked first; the update must not start.
    bool HoldForUpdate();
    // The update has ended: a request made while it ran stops the run now,
    // and later ones stop it as before the update.
    void Release();

private:
    // The state: 0, a signal's number, HOLDING, or HELD_BASE - N when
    // signal N came during the update. One atomic value, so that a signal
    // between two steps of Release is never lost.
    static constexpr int HOLDING = -1;
    static constexpr int HELD_BASE = -2;
    static_assert(std::atomic<int>::is_always_lock_free, "Raise runs in a signal handler");

    int m_nNoticeFd;
    std::atomic<int> m_nState{0};
};

} // namespace quarn
