#include "ui/StopSignals.h"

#include <QSocketNotifier>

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

// A socket pair: the handler writes the signal's number, the window's thread
// reads it.
struct CStopSignals::SCatcher {
    int fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> pNotifier;
};

CStopSignals::CStopSignals()
    : m_pCatcher(std::make_unique<SCatcher>())
{
    int* fds = m_pCatcher->fds;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return;
    g_nWriteFd = fds[0];
    m_pCatcher->pNotifier = std::make_unique<QSocketNotifier>(fds[1], QSocketNotifier::Read);
    connect(m_pCatcher->pNotifier.get(), &QSocketNotifier::activated, this, [this, fds] {
        unsigned char byte = 0;
        while (::read(fds[1], &byte, 1) == 1)
            emit Raised(byte);
    });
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
    m_pCatcher->pNotifier.reset();
    for (const int fd : m_pCatcher->fds)
        if (fd >= 0)
            ::close(fd);
}

} // namespace quarn
