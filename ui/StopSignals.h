#pragma once
// The system's requests to end the program, as a request to close the window,
// taken on the window's thread. The close then goes the way CLOSE goes: during
// an update it waits until the update has ended, so that no request leaves a
// device half written.
//
// On Linux: SIGINT, SIGTERM and SIGHUP (a logout, `kill`, a closed terminal).
// On Windows: the end of the session (logoff, shutdown, restart); while a
// window stays open the session end is refused, with the reason that Windows
// shows the user, for as long as Windows lets a program refuse it.

#include <QObject>

#include <memory>

namespace quarn {

class CStopSignals final : public QObject {
    Q_OBJECT

public:
    // Catches the requests for as long as the object lives; one object at a
    // time.
    CStopSignals();
    ~CStopSignals() override;
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

signals:
    // signal: the number of the POSIX signal, SIGTERM for a session end.
    void Raised(int signal);

private:
    struct SCatcher;
    std::unique_ptr<SCatcher> m_pCatcher;
};

} // namespace quarn
