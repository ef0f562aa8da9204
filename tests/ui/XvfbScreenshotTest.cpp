// The window in a real X server: where it opens, how big it is, its title
// strip and its lamps, read from the screen's own pixels, and a screenshot of
// a finished update saved for a person to look at. Run through xvfb-run on
// the xcb platform, or under wine in Xvfb on the windows platform; the
// screen's background is black (-br).

#include "TestWindow.h"

#include "emulator/EmulatedBox.h"
#include "ui/WindowGeometry.h"

#include <QScreen>
#include <QtTest>

using namespace quarn;
using namespace quarn::test;

namespace {
constexpr int UPDATE_TIMEOUT_MS = 60000;

QImage Screen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

bool IsBlack(QRgb colour) { return (colour & 0xFFFFFF) == 0; }
bool IsGreen(QRgb colour) { return qGreen(colour) > qRed(colour) + 60 && qGreen(colour) > qBlue(colour) + 60; }
bool IsGrey(QRgb colour)
{
    return qAbs(qRed(colour) - qGreen(colour)) < 24 && qAbs(qGreen(colour) - qBlue(colour)) < 24 && qRed(colour) > 60;
}
int PixelsWhere(const QImage& image, const QRect& area, bool (*test)(QRgb))
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += test(image.pixel(x, y));
    return count;
}
int DarkPixels(const QImage& image, const QRect& area)
{
    return PixelsWhere(image, area, [](QRgb colour) { return qGray(colour) < 80; });
}

// Lamp centres on the screen: box, ESC, USB.
const QPoint LAMP_BOX(22, 299);
const QPoint LAMP_ESC(260, 299);
const QPoint LAMP_USB(473, 299);
} // namespace

class XvfbScreenshotTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString platform = QGuiApplication::platformName();
        if (platform != QLatin1String("xcb") && platform != QLatin1String("windows"))
            QSKIP("needs an X server (run through xvfb-run) or Windows");
    }

    void WindowOnTheScreen()
    {
        CRealClock clock;
        CEmulatedBox box(clock);
        box.Unplug();
        CTestWindow window(box, clock);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(window.frameGeometry(), QRect(0, 0, 600, 333));

        QImage shot;
        // The first frames may still be on their way to the server.
        QTRY_VERIFY((shot = Screen(), !IsBlack(shot.pixel(599, 332)) && !IsBlack(shot.pixel(0, 0))));
        // Exactly 600 x 333 at the top-left corner: black screen right of and
        // below the window.
        for (int y : {0, 100, 332})
            QVERIFY2(IsBlack(shot.pixel(600, y)), qPrintable(QString::number(y)));
        for (int x : {0, 300, 599})
            QVERIFY2(IsBlack(shot.pixel(x, 333)), qPrintable(QString::number(x)));

        // Title strip: grey line, white line, light blue gradient, dark line.
        QVERIFY(IsGrey(shot.pixel(300, 0)));
        QCOMPARE(shot.pixel(300, 1) & 0xFFFFFF, 0xFFFFFFu);
        const QRgb top = shot.pixel(300, 2);
        const QRgb bottom = shot.pixel(300, 29);
        QVERIFY(qBlue(top) > 200 && qBlue(top) > qRed(top));
        QVERIFY(qBlue(bottom) > qRed(bottom) && qRed(bottom) < qRed(top));
        const QRgb line = shot.pixel(300, 30);
        QVERIFY(qRed(line) < 60 && qBlue(line) < 120);
        // The title text is drawn in black on the strip.
        QVERIFY(DarkPixels(shot, QRect(55, 7, 200, 18)) > 100);

        // No box: every lamp grey.
        for (const QPoint& lamp : {LAMP_BOX, LAMP_ESC, LAMP_USB})
            QVERIFY2(IsGrey(shot.pixel(lamp)), qPrintable(QStringLiteral("%1,%2").arg(lamp.x()).arg(lamp.y())));
        QVERIFY(shot.copy(0, 0, 600, 333).save(QStringLiteral(QUARN_SCREENSHOT_DIR "/window-no-box.png")));

        // The box comes, the ESC is chosen and identified.
        box.Plug();
        QTest::mouseClick(Control<QWidget>(window, "IDC_RADIO_ESC"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Control<CLamp>(window, "IDC_LED_ESC")->IsOn(), 10000);
        QTRY_VERIFY((shot = Screen(), IsGreen(shot.pixel(LAMP_ESC))));
        QVERIFY(IsGreen(shot.pixel(LAMP_USB)));
        QVERIFY(IsGrey(shot.pixel(LAMP_BOX)));
        // The version text, black in the white box.
        QTRY_VERIFY((shot = Screen(), DarkPixels(shot, QRect(106, 201, 120, 15)) > 20));
        QVERIFY(qGray(shot.pixel(108, 203)) > 240);
        QVERIFY(shot.copy(0, 0, 600, 333).save(QStringLiteral(QUARN_SCREENSHOT_DIR "/window-esc-identified.png")));

        // A whole update, photographed at its end.
        window.m_answers.push_back(QStringLiteral(QUARN_UI_SAMPLES "/esc-demo.vx"));
        QTest::mouseClick(Control<QWidget>(window, "IDC_BTN_SELECT"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(window.Progress().GetText(), QStringLiteral("Successfully Loaded File"),
                                  UPDATE_TIMEOUT_MS);
        // The text is set before the window's thread paints it: the photograph
        // waits for the closing text on the screen, which reaches further left
        // than any percentage.
        QTRY_VERIFY((shot = Screen(), PixelsWhere(shot, QRect(205, 240, 50, 15), IsGreen) > 10));
        // The bar's lowest row is amber, its top row blue, across the bar.
        QTRY_VERIFY((shot = Screen(), qRed(shot.pixel(150, 235 + 1 + 21)) > 200));
        QVERIFY(qBlue(shot.pixel(150, 236)) > 200 && qRed(shot.pixel(150, 236)) < 40);
        // Rows 0, 11 and 21 of the gradient, exactly, on the real screen.
        const std::pair<int, QRgb> rows[] = {{0, qRgb(0, 0, 255)}, {11, qRgb(128, 96, 127)}, {21, qRgb(244, 184, 11)}};
        for (const auto& [row, colour] : rows)
            QVERIFY2((shot.pixel(150, 236 + row) & 0xFFFFFF) == (colour & 0xFFFFFF),
                     qPrintable(QStringLiteral("row %1: %2").arg(row).arg(shot.pixel(150, 236 + row), 0, 16)));
        QVERIFY(shot.copy(0, 0, 600, 333).save(QStringLiteral(QUARN_SCREENSHOT_DIR "/window-updated.png")));
        window.reject();
    }

    // A box in its bootloader, reached with REPAIR MODE: its version text is
    // the longest the window shows, and shows whole in the white box.
    void BootloaderVersionOnTheScreen()
    {
        CRealClock clock;
        SEmulatedBoxConfig config;
        config.startInBootloader = true;
        CEmulatedBox box(clock, config);
        CTestWindow window(box, clock);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(Control<QWidget>(window, "IDC_CHECK_REPAIR"), Qt::LeftButton);
        QTest::mouseClick(Control<QWidget>(window, "IDC_RADIO_BOX"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Control<CLamp>(window, "IDC_LED_BOX")->IsOn(), 10000);
        QCOMPARE(Control<QLabel>(window, "IDC_STATIC_VERSION")->text(), QStringLiteral("Unknown Version"));

        QImage shot;
        QTRY_VERIFY((shot = Screen(), DarkPixels(shot, geometry::RECT_VERSION) > 40));
        // The ink is centred in the white box, so neither end is cut off.
        const QRect whiteBox = geometry::RECT_VERSION_BOX;
        int first = whiteBox.right();
        int last = whiteBox.left();
        for (int x = whiteBox.left() + 2; x <= whiteBox.right() - 2; ++x)
            if (DarkPixels(shot, QRect(x, geometry::RECT_VERSION.top(), 1, geometry::RECT_VERSION.height())) > 0) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        const double inkCentre = (first + last) / 2.0;
        QVERIFY2(qAbs(inkCentre - (whiteBox.left() + whiteBox.width() / 2.0)) <= 2,
                 qPrintable(QString::number(inkCentre)));
        QVERIFY(shot.copy(0, 0, 600, 333).save(QStringLiteral(QUARN_SCREENSHOT_DIR "/window-repair-mode.png")));
        window.reject();
    }
};

QTEST_MAIN(XvfbScreenshotTest)
#include "XvfbScreenshotTest.moc"
