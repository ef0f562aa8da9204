/*
 * Raises real signals in the test's own process, where each would end it without a handler such as
 * CStopSignals; AskSystemStop() maps the row's text to its signal, with SIGINT as the fallback.
 */
#include "SystemStop.h"

#include <QDialog>
#include <QtTest>

#include <csignal>

namespace quarn::test {

void AddSystemStopRows()
{
    QTest::newRow("SIGTERM") << "sigterm" << int(QDialog::Rejected);
    QTest::newRow("SIGHUP") << "sighup" << int(QDialog::Rejected);
    QTest::newRow("SIGINT") << "sigint" << int(QDialog::Rejected);
}

bool AskSystemStop(QWidget&, const QString& ending)
{
    const int signal = ending == QLatin1String("sigterm") ? SIGTERM
        : ending == QLatin1String("sighup")               ? SIGHUP
                                                          : SIGINT;
    return std::raise(signal) == 0;
}

} // namespace quarn::test
