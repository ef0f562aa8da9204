// The real program, QuarnForVxUpdateOnly with its libusb backend, in a real
// X server against the box at the kernel interface: umockdev's preload
// library in the program's process reaches this test's harness through the
// testbed's sockets. The ESC is chosen with a real mouse click (xdotool);
// the USB and ESC lamps must turn green, the version text appear, and the
// box must have been asked for the ESC's version. The screen is saved for a
// person to look at. Run through xvfb-run on the xcb platform.

#include "UsbfsBox.h"

#include "emulator/EmulatedBox.h"
#include "link/Protocol.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QtTest>

#include <algorithm>

using namespace quarn;
using namespace quarn::test;

namespace {
constexpr int IDENTIFY_TIMEOUT_MS = 20000;
// Window coordinates: the window opens at the screen's top-left corner.
const QPoint LAMP_ESC(260, 299);
const QPoint LAMP_USB(473, 299);
const QPoint RADIO_ESC(29, 138);
const QRect VERSION_TEXT(106, 201, 120, 15);

QImage Screen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}
bool IsGreen(QRgb colour) { return qGreen(colour) > qRed(colour) + 60 && qGreen(colour) > qBlue(colour) + 60; }
int DarkPixels(const QImage& image, const QRect& area)
{
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            dark += qGray(image.pixel(x, y)) < 80;
    return dark;
}

bool Wrote(CEmulatedBox& box, std::uint8_t command)
{
    const auto writes = box.Transcript();
    return std::any_of(writes.begin(), writes.end(),
                       [&](const std::vector<std::uint8_t>& w) { return w.size() == 1 && w[0] == command; });
}
} // namespace

class RealProgramScreenshotTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (run through xvfb-run)");
    }

    void EscIdentifiedThroughLibUsb()
    {
        CRealClock clock;
        CEmulatedBox box(clock);
        CUsbfsBox harness(box, clock);
        if (!harness.Active())
            QSKIP(qPrintable(QString::fromStdString(harness.Problem())));

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUARN_UMOCKDEV_PRELOAD));
        // In a sanitizer build the program's ASan runtime comes after the
        // preloaded library; umockdev's wrappers still reach it, so its check
        // of the order is left out.
        const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("verify_asan_link_order=0"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(QUARN_REAL_PROGRAM), {});
        QVERIFY(program.waitForStarted());

        // The program finds the box and opens it: the USB lamp turns green.
        QTRY_VERIFY_WITH_TIMEOUT(harness.LinkOpen(), IDENTIFY_TIMEOUT_MS);
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT((shot = Screen(), IsGreen(shot.pixel(LAMP_USB))), IDENTIFY_TIMEOUT_MS);
        QVERIFY(!IsGreen(shot.pixel(LAMP_ESC)));

        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"),
                                   {QStringLiteral("mousemove"), QString::number(RADIO_ESC.x()),
                                    QString::number(RADIO_ESC.y()), QStringLiteral("click"), QStringLiteral("1")}),
                 0);
        QTRY_VERIFY_WITH_TIMEOUT((shot = Screen(), IsGreen(shot.pixel(LAMP_ESC))), IDENTIFY_TIMEOUT_MS);
        QVERIFY(IsGreen(shot.pixel(LAMP_USB)));
        QTRY_VERIFY((shot = Screen(), DarkPixels(shot, VERSION_TEXT) > 20));
        QVERIFY(Wrote(box, CMD_ESC_PROBE));
        QVERIFY(Wrote(box, CMD_ESC_INFO));
        QVERIFY(
            shot.copy(0, 0, 600, 333).save(QStringLiteral(QUARN_SCREENSHOT_DIR "/real-program-esc-identified.png")));

        program.terminate();
        if (!program.waitForFinished(5000))
            program.kill();
        program.waitForFinished();
    }
};

QTEST_MAIN(RealProgramScreenshotTest)
#include "RealProgramScreenshotTest.moc"
