// The window on a high-density screen (200 %: QT_SCALE_FACTOR=2), in a real X
// server: the same 600 x 333 window at the same place with the same layout,
// every picture shown from its twin drawn at twice the resolution, pixel for
// pixel at the doubled places, so that edges stay one screen pixel sharp.
// Run through xvfb-run on the xcb platform; the screen's background is black.

#include "TestWindow.h"

#include "emulator/EmulatedBox.h"
#include "ui/Artwork.h"
#include "ui/WindowGeometry.h"

#include <QScreen>
#include <QtTest>

#include <algorithm>

using namespace quarn;
using namespace quarn::test;
using namespace quarn::geometry;

namespace {
constexpr int SCALE = 2;
constexpr int UPDATE_TIMEOUT_MS = 60000;

// The screen's pixels, addressed as such.
QImage Screen()
{
    QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    shot.setDevicePixelRatio(1);
    return shot;
}

// What the screen shows of the window's rectangle `rect`, in screen pixels.
QImage OnScreen(const QImage& shot, const QRect& rect)
{
    return shot.copy(QRect(rect.topLeft() * SCALE, rect.size() * SCALE));
}

QImage Twin(const char* name)
{
    QImage twin(ArtworkPath(QLatin1String(name), SCALE));
    twin.setDevicePixelRatio(1);
    return twin.convertToFormat(QImage::Format_RGB32);
}

bool IsBlack(QRgb colour) { return (colour & 0xFFFFFF) == 0; }
bool IsGreen(QRgb colour) { return qGreen(colour) > qRed(colour) + 60 && qGreen(colour) > qBlue(colour) + 60; }
bool IsGrey(QRgb colour)
{
    return qAbs(qRed(colour) - qGreen(colour)) < 24 && qAbs(qGreen(colour) - qBlue(colour)) < 24 && qRed(colour) > 60;
}

// Shows `window` and waits until the screen holds its first picture.
bool ShowOnScreen(QWidget& window, QImage& shot)
{
    window.show();
    return QTest::qWaitForWindowExposed(&window) && QTest::qWaitFor([&] {
               shot = Screen();
               return !IsBlack(shot.pixel(0, 0));
           });
}
bool IsDark(QRgb colour) { return qGray(colour) < 80; }
bool IsBorderGrey(QRgb colour) { return IsGrey(colour) && qGray(colour) < 120; }

// Edges that fall inside one of the window's pixels: screen columns 2k and
// 2k + 1, which cover the same pixel of the window, differ by more than half
// the scale in some colour. An ordinary picture enlarged to the screen cannot show one:
// plainly enlarged, both columns are the same pixel; smoothly enlarged, they
// are two blends of it with its neighbours.
int ColourDifference(QRgb a, QRgb b)
{
    return std::max({qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b))});
}

int EdgesInsidePixels(const QImage& shot, const QRect& rect)
{
    const QRect screen(rect.topLeft() * SCALE, rect.size() * SCALE);
    int edges = 0;
    for (int y = screen.top(); y <= screen.bottom(); ++y)
        for (int x = screen.left(); x < screen.right(); x += SCALE)
            edges += ColourDifference(shot.pixel(x, y), shot.pixel(x + 1, y)) > 128;
    return edges;
}

const QPoint LAMP_CENTRE(8, 9);

// The first and last screen column with dark ink in the rows of the version
// text, searched across the white box less its frame; -1 for none.
std::pair<int, int> VersionInk(const QImage& shot)
{
    int first = -1;
    int last = -1;
    const int top = RECT_VERSION.top() * SCALE;
    const int bottom = (RECT_VERSION.bottom() + 1) * SCALE - 1;
    for (int x = (RECT_VERSION_BOX.left() + 2) * SCALE; x < (RECT_VERSION_BOX.right() - 1) * SCALE; ++x)
        for (int y = top; y <= bottom; ++y)
            if (IsDark(shot.pixel(x, y))) {
                first = first < 0 ? x : first;
                last = x;
                break;
            }
    return {first, last};
}

// The version text shows whole: its ink keeps clear of the white box's
// sides, with its middle on the box's.
void VerifyCentredInWhiteBox(std::pair<int, int> ink)
{
    const QString span = QStringLiteral("%1..%2").arg(ink.first).arg(ink.second);
    QVERIFY2(ink.first > (RECT_VERSION_BOX.left() + 2) * SCALE, qPrintable(span));
    QVERIFY2(ink.second < (RECT_VERSION_BOX.right() - 2) * SCALE, qPrintable(span));
    const double boxMiddle = (RECT_VERSION_BOX.left() + RECT_VERSION_BOX.width() / 2.0) * SCALE;
    QVERIFY2(qAbs((ink.first + ink.second + 1) / 2.0 - boxMiddle) <= 2 * SCALE, qPrintable(span));
}
} // namespace

class HighDensityTest : public QObject {
    Q_OBJECT

private:
    CRealClock m_clock;

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (run through xvfb-run)");
        QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), qreal(SCALE));
    }

    void SameWindowAtTwiceThePixels()
    {
        CEmulatedBox box(m_clock);
        box.Unplug();
        CTestWindow window(box, m_clock);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(window.frameGeometry(), QRect(0, 0, WINDOW_WIDTH, WINDOW_HEIGHT));
        QCOMPARE(window.devicePixelRatio(), SCALE);
        struct SPlace {
            const char* name;
            QRect rect;
        };
        for (const SPlace& place : {SPlace{"IDC_BTN_MIN", RECT_MIN}, SPlace{"IDC_BTN_CLOSE", RECT_CLOSE},
                                    SPlace{"IDC_BTN_SELECT", RECT_SELECT}, SPlace{"IDC_STATIC_VERSION", RECT_VERSION},
                                    SPlace{"IDC_PROGRESS", RECT_PROGRESS}, SPlace{"IDC_LED_BOX", RECT_LED_BOX},
                                    SPlace{"IDC_LED_ESC", RECT_LED_ESC}, SPlace{"IDC_LED_USB", RECT_LED_USB}})
            QCOMPARE(Control<QWidget>(window, place.name)->geometry(), place.rect);

        QImage shot;
        const QPoint farCorner(WINDOW_WIDTH * SCALE - 1, WINDOW_HEIGHT * SCALE - 1);
        QTRY_VERIFY((shot = Screen(), !IsBlack(shot.pixel(farCorner)) && !IsBlack(shot.pixel(0, 0))));
        // Exactly 1200 x 666 screen pixels at the top-left corner: black
        // screen right of and below the window.
        for (int y : {0, 300, farCorner.y()})
            QVERIFY2(IsBlack(shot.pixel(farCorner.x() + 1, y)), qPrintable(QString::number(y)));
        for (int x : {0, 600, farCorner.x()})
            QVERIFY2(IsBlack(shot.pixel(x, farCorner.y() + 1)), qPrintable(QString::number(x)));
        QVERIFY(shot.copy(0, 0, WINDOW_WIDTH * SCALE, WINDOW_HEIGHT * SCALE)
                    .save(QStringLiteral(QUARN_SCREENSHOT_DIR "/window-2x-no-box.png")));
        window.reject();
    }

    void PicturesShownPixelForPixel_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QImage>("picture");
        const QImage background = Twin("background.png");
        const auto backgroundAt
            = [&](const QRect& rect) { return background.copy(QRect(rect.topLeft() * SCALE, rect.size() * SCALE)); };
        const QRect wordmark(300, 40, 290, 130);
        const QRect versionLabels = INK_FIRMWARE.united(INK_VERSION).adjusted(0, -2, 2, 2);
        const QRect lampLabel = INK_ESC_CONNECTION.adjusted(0, -2, 2, 2);
        QTest::newRow("wordmark") << wordmark << backgroundAt(wordmark);
        QTest::newRow("FIRMWARE VERSION") << versionLabels << backgroundAt(versionLabels);
        QTest::newRow("ESC Connection") << lampLabel << backgroundAt(lampLabel);
        QTest::newRow("version box") << RECT_VERSION_BOX << backgroundAt(RECT_VERSION_BOX);
        QTest::newRow("box lamp") << RECT_LED_BOX << Twin("led_off.png");
        QTest::newRow("MIN") << RECT_MIN << Twin("min_up.png");
        QTest::newRow("CLOSE") << RECT_CLOSE << Twin("close_up.png");
        QTest::newRow("SELECT") << RECT_SELECT << Twin("select_up.png");
    }

    // The screen shows the twin itself, not a 1x picture enlarged, and at the
    // doubled place: a shift by one screen pixel already fails.
    void PicturesShownPixelForPixel()
    {
        QFETCH(QRect, rect);
        QFETCH(QImage, picture);
        CEmulatedBox box(m_clock);
        box.Unplug();
        CTestWindow window(box, m_clock);
        QImage shot;
        QVERIFY(ShowOnScreen(window, shot));
        QTRY_COMPARE((shot = Screen(), OnScreen(shot, rect)), picture);
        window.reject();
    }

    void EdgesAsSharpAsTheScreen_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::newRow("REPAIR MODE") << INK_REPAIR;
        QTest::newRow("FIRMWARE") << INK_FIRMWARE;
        QTest::newRow("USB Connection") << INK_USB_CONNECTION;
        QTest::newRow("SELECT") << RECT_SELECT;
        QTest::newRow("title") << RECT_TITLE;
    }

    // A step from dark to light within one screen pixel, not across two: the
    // painted labels, the word on SELECT and the title are drawn for the
    // screen's own pixels.
    void EdgesAsSharpAsTheScreen()
    {
        QFETCH(QRect, rect);
        CEmulatedBox box(m_clock);
        box.Unplug();
        CTestWindow window(box, m_clock);
        QImage shot;
        QVERIFY(ShowOnScreen(window, shot));
        const int edges = EdgesInsidePixels(shot, rect);
        QVERIFY2(edges >= 4, qPrintable(QString::number(edges)));
        window.reject();
    }

    void PictureControlsPaintTheirTwins_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("down");
        QTest::addColumn<QImage>("picture");
        QTest::newRow("MIN") << "IDC_BTN_MIN" << false << Twin("min_up.png");
        QTest::newRow("MIN pressed") << "IDC_BTN_MIN" << true << Twin("min_down.png");
        QTest::newRow("CLOSE") << "IDC_BTN_CLOSE" << false << Twin("close_up.png");
        QTest::newRow("CLOSE pressed") << "IDC_BTN_CLOSE" << true << Twin("close_down.png");
        QTest::newRow("SELECT") << "IDC_BTN_SELECT" << false << Twin("select_up.png");
        QTest::newRow("SELECT pressed") << "IDC_BTN_SELECT" << true << Twin("select_down.png");
        QTest::newRow("lamp off") << "IDC_LED_USB" << false << Twin("led_off.png");
        QTest::newRow("lamp on") << "IDC_LED_USB" << true << Twin("led_on.png");
    }

    // Each picture control, pressed or lit too, paints the twin at its own
    // rectangle: twice its pixels, the same size on the window.
    void PictureControlsPaintTheirTwins()
    {
        QFETCH(QString, name);
        QFETCH(bool, down);
        QFETCH(QImage, picture);
        CEmulatedBox box(m_clock);
        box.Unplug();
        CTestWindow window(box, m_clock);
        QWidget* control = window.findChild<QWidget*>(name);
        if (auto* button = qobject_cast<CBitmapButton*>(control))
            button->setDown(down);
        else
            qobject_cast<CLamp*>(control)->SetOn(down);
        const QPixmap painted = control->grab();
        QCOMPARE(painted.devicePixelRatio(), qreal(SCALE));
        QCOMPARE(painted.deviceIndependentSize(), QSizeF(control->size()));
        QImage image = painted.toImage().convertToFormat(QImage::Format_RGB32);
        image.setDevicePixelRatio(1);
        QCOMPARE(image, picture);
    }

    // With a box and an ESC identified: the lamps and the version text at
    // their doubled places, the text whole and centred in its white box. Then
    // a whole update: the bar with its border, and its text as sharp as the
    // screen.
    void EscIdentifiedAndUpdated()
    {
        CEmulatedBox box(m_clock);
        CTestWindow window(box, m_clock);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(Control<QWidget>(window, "IDC_RADIO_ESC"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Control<CLamp>(window, "IDC_LED_ESC")->IsOn(), 10000);

        QImage shot;
        QTRY_VERIFY((shot = Screen(), IsGreen(shot.pixel((RECT_LED_ESC.topLeft() + LAMP_CENTRE) * SCALE))));
        QVERIFY(IsGreen(shot.pixel((RECT_LED_USB.topLeft() + LAMP_CENTRE) * SCALE)));
        QVERIFY(IsGrey(shot.pixel((RECT_LED_BOX.topLeft() + LAMP_CENTRE) * SCALE)));
        QCOMPARE(OnScreen(shot, RECT_LED_ESC), Twin("led_on.png"));
        QCOMPARE(OnScreen(shot, RECT_LED_BOX), Twin("led_off.png"));

        QTRY_VERIFY((shot = Screen(), VersionInk(shot).second - VersionInk(shot).first > 40));
        VerifyCentredInWhiteBox(VersionInk(shot));
        QVERIFY(shot.copy(0, 0, WINDOW_WIDTH * SCALE, WINDOW_HEIGHT * SCALE)
                    .save(QStringLiteral(QUARN_SCREENSHOT_DIR "/window-2x-esc-identified.png")));

        window.m_answers.push_back(QStringLiteral(QUARN_UI_SAMPLES "/esc-demo.vx"));
        QTest::mouseClick(Control<QWidget>(window, "IDC_BTN_SELECT"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(window.Progress().GetText(), QStringLiteral("Successfully Loaded File"),
                                  UPDATE_TIMEOUT_MS);
        // The bar's lowest row (window row 257) amber to its far end, its top
        // row blue, and above it the border: one window pixel, two screen
        // rows, both grey.
        const int x = 150 * SCALE;
        const int farEnd = (RECT_PROGRESS.right() - 4) * SCALE;
        QTRY_VERIFY((shot = Screen(), qRed(shot.pixel(farEnd, 257 * SCALE + 1)) > 200));
        QVERIFY(qRed(shot.pixel(x, 257 * SCALE)) > 200 && qRed(shot.pixel(x, 257 * SCALE + 1)) > 200);
        QVERIFY(qBlue(shot.pixel(x, 236 * SCALE)) > 200 && qRed(shot.pixel(x, 236 * SCALE)) < 40);
        for (int row : {RECT_PROGRESS.top() * SCALE, RECT_PROGRESS.top() * SCALE + 1})
            QVERIFY2(IsBorderGrey(shot.pixel(x, row)), qPrintable(QString::number(row)));
        QVERIFY(shot.copy(0, 0, WINDOW_WIDTH * SCALE, WINDOW_HEIGHT * SCALE)
                    .save(QStringLiteral(QUARN_SCREENSHOT_DIR "/window-2x-updated.png")));
        const int edges = EdgesInsidePixels(shot, RECT_PROGRESS);
        QVERIFY2(edges >= 4, qPrintable(QString::number(edges)));
        window.reject();
    }

    // A box in its bootloader, reached with REPAIR MODE: the longest version
    // text the window shows.
    void LongestVersionShowsWhole()
    {
        SEmulatedBoxConfig config;
        config.startInBootloader = true;
        CEmulatedBox box(m_clock, config);
        CTestWindow window(box, m_clock);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(Control<QWidget>(window, "IDC_CHECK_REPAIR"), Qt::LeftButton);
        QTest::mouseClick(Control<QWidget>(window, "IDC_RADIO_BOX"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Control<CLamp>(window, "IDC_LED_BOX")->IsOn(), 10000);
        QCOMPARE(Control<QLabel>(window, "IDC_STATIC_VERSION")->text(), QStringLiteral("Unknown Version"));
        QImage shot;
        QTRY_VERIFY((shot = Screen(), VersionInk(shot).second - VersionInk(shot).first > 100));
        VerifyCentredInWhiteBox(VersionInk(shot));
        QVERIFY(shot.copy(0, 0, WINDOW_WIDTH * SCALE, WINDOW_HEIGHT * SCALE)
                    .save(QStringLiteral(QUARN_SCREENSHOT_DIR "/window-2x-repair-mode.png")));
        window.reject();
    }
};

QTEST_MAIN(HighDensityTest)
#include "HighDensityTest.moc"
