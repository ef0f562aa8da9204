#include "ui/StopSignals.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace quarn {

namespace {
constexpr int CAUGHT[] = {SIGINT, SIGTERM, SIGHUP};

// The write end of the object's pipe; a signal handler may only write to it.
volatile std::sig_atomic_t g_nWriteFd = -1;

void OnSignal(int signal)
{
    const unsigned char byte = static_cast<unsigned char>(signal);
    const ssize_t written = ::write(g_nWriteFd, &byte, 1);
    (void)written; // nothing more can be done in a handler
}
} // namespace

CStopSignals::CStopSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_fds) != 0)
        return;
    g_nWriteFd = m_fds[0];
    m_pNotifier = std::make_unique<QSocketNotifier>(m_fds[1], QSocketNotifier::Read);
    connect(m_pNotifier.get(), &QSocketNotifier::activated, this, &CStopSignals::Take);
    struct sigaction action { };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : CAUGHT)
        ::sigaction(signal, &action, nullptr);
}

CStopSignals::~CStopSignals()
{
    for (const int signal : CAUGHT)
        ::signal(signal, SIG_DFL);
    g_nWriteFd = -1;
    m_pNotifier.reset();
    for (const int fd : m_fds)
        if (fd >= 0)
            ::close(fd);
}

void CStopSignals::Take()
{
    unsigned char byte = 0;
    while (::read(m_fds[1], &byte, 1) == 1)
        emit Raised(byte);
}

} // namespace quarn
