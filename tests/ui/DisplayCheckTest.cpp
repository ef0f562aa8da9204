// The check that the window and the demo make before they open: is there a
// display at all? On Linux the session's variables say it (an X or Wayland
// display, or a platform chosen by name); a Windows desktop session sets none
// of them and always has a display.

#include "ui/QuarnForVxUpdateOnlyApp.h"

#include <QSysInfo>
#include <QtTest>

using namespace quarn;

namespace {
const char* const SESSION_VARIABLES[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
} // namespace

class DisplayCheckTest : public QObject {
    Q_OBJECT

private:
    QHash<QByteArray, QByteArray> m_saved;

private slots:
    void init()
    {
        for (const char* name : SESSION_VARIABLES) {
            if (qEnvironmentVariableIsSet(name))
                m_saved.insert(name, qgetenv(name));
            qunsetenv(name);
        }
    }

    void cleanup()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it)
            qputenv(it.key().constData(), it.value());
        m_saved.clear();
    }

    void DisplayWithoutTheSessionVariables()
    {
        const bool windows = QSysInfo::productType() == QLatin1String("windows");
        QCOMPARE(DisplayAvailable(), windows);
    }

    void PlatformChosenByName()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QVERIFY(DisplayAvailable());
    }
};

QTEST_MAIN(DisplayCheckTest)
#include "DisplayCheckTest.moc"
