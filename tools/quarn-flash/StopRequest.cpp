#include "StopRequest.h"

#include <unistd.h>

namespace quarn {

void CStopRequest::Raise(int signal)
{
    int idle = 0;
    if (m_nState.compare_exchange_strong(idle, signal) || idle != HOLDING)
        return;
    // write() is safe in a signal handler; there is nothing to do if it fails.
    const ssize_t written = write(m_nNoticeFd, TEXT_WAIT_FOR_UPDATE, sizeof TEXT_WAIT_FOR_UPDATE - 1);
    (void)written;
}

int CStopRequest::Signal() const
{
    const int state = m_nState.load();
    return state == HOLDING ? 0 : state;
}

bool CStopRequest::HoldForUpdate()
{
    int idle = 0;
    return m_nState.compare_exchange_strong(idle, HOLDING);
}

} // namespace quarn
