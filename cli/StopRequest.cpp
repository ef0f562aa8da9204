/*
 * Keeps the stop request and the update's hold in one atomic integer, which the signal handler and
 * the run change by compare-exchange.
 */
#include "StopRequest.h"

#include <unistd.h>

namespace quarn {

void CStopRequest::Raise(int signal)
{
    int state = m_nState.load();
    for (;;) {
        if (state > 0)
            return;
        // During the hold signal 2 is stored as -2 - 2 = -4; a later signal leaves that value, so
        // the first one counts.
        const int next = state == 0 ? signal : state == HOLDING ? HELD_BASE - signal : state;
        if (m_nState.compare_exchange_weak(state, next))
            break;
    }
    // state still holds the value that was replaced: 0 means no update was held, so no notice is
    // due.
    if (state == 0)
        return;
    // write() is safe in a signal handler; there is nothing to do if it fails.
    const ssize_t written = write(m_nNoticeFd, TEXT_WAIT_FOR_UPDATE, sizeof TEXT_WAIT_FOR_UPDATE - 1);
    (void)written;
}

int CStopRequest::Signal() const
{
    const int state = m_nState.load();
    return state > 0 ? state : 0;
}

bool CStopRequest::HoldForUpdate()
{
    int idle = 0;
    return m_nState.compare_exchange_strong(idle, HOLDING);
}

void CStopRequest::Release()
{
    int state = m_nState.load();
    // A stored -4 becomes -2 + 4 = 2, the signal's number again.
    while (state < 0 && !m_nState.compare_exchange_weak(state, state == HOLDING ? 0 : HELD_BASE - state)) { }
}

} // namespace quarn
