#pragma once
// SIGINT, SIGTERM and SIGHUP (a logout, `kill`, a closed terminal) as a
// request to close the window, taken on the window's thread. The close then
// goes the way CLOSE goes: during an update it waits until the update has
// ended, so that no signal leaves a device half written.

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace quarn {

class CStopSignals final : public QObject {
    Q_OBJECT

public:
    // Catches the three signals for as long as the object lives; one object
    // at a time.
    CStopSignals();
    ~CStopSignals() override;
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

signals:
    void Raised(int signal);

private:
    void Take();

    int m_fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_pNotifier;
};

} // namespace quarn
