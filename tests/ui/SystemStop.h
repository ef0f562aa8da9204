#pragma once
// The system's own requests to end the program, as CStopSignals catches them
// on this platform, for the tests that close the window during an update.

#include <QString>
#include <QWidget>

namespace quarn::test {

// Adds one row per request to the current _data function: a column "ending"
// with the request's name, and "result" with the window's QDialog result.
void AddSystemStopRows();

// Makes the request named `ending`; true when the system took it as asked
// for later (a signal delivered, a session end refused while the update
// runs).
bool AskSystemStop(QWidget& window, const QString& ending);

} // namespace quarn::test
