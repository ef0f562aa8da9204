// The window at 150 % scaling (QT_SCALE_FACTOR=1.5), in a real X server:
// a scale at which one pixel of the layout is one and a half of the screen's.
// The progress bar's frame must still be whole screen pixels, alike on every
// side, and a screenshot is saved for a person to look at. Run through
// xvfb-run on the xcb platform; the screen's background is black.

#include "TestWindow.h"

#include "emulator/EmulatedBox.h"
#include "ui/WindowGeometry.h"

#include <QScreen>
#include <QtTest>

using namespace quarn;
using namespace quarn::test;
using namespace quarn::geometry;

namespace {
constexpr qreal SCALE = 1.5;

QImage Screen()
{
    QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    shot.setDevicePixelRatio(1);
    return shot;
}

bool IsBlack(QRgb colour) { return (colour & 0xFFFFFF) == 0; }
// The frame is dark grey; the field inside it light grey, the artwork
// around it blue.
bool IsFrame(QRgb colour) { return qGray(colour) < 110 && qAbs(qRed(colour) - qBlue(colour)) < 30; }

// Pixels met from `from` in steps of `step` before one that `belongs`
// rejects.
template <class TBelongs> int Run(const QImage& shot, QPoint from, const QPoint& step, TBelongs belongs)
{
    int run = 0;
    while (belongs(shot.pixel(from))) {
        ++run;
        from += step;
    }
    return run;
}

struct SEdge {
    int border; // the control's plain border: pixels of the edge's first colour
    int frame;  // border and the field's frame line together
};

SEdge EdgeFrom(const QImage& shot, const QPoint& from, const QPoint& step)
{
    const QRgb edge = shot.pixel(from);
    return {Run(shot, from, step, [edge](QRgb colour) { return colour == edge; }), Run(shot, from, step, IsFrame)};
}
} // namespace

class FractionalScaleTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (run through xvfb-run)");
        QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), SCALE);
    }

    // The bar's border is one screen pixel on each side; on its left and top
    // edges the field's own frame line follows inside it, equally thick.
    void ProgressFrameOnWholeScreenPixels()
    {
        CRealClock clock;
        CEmulatedBox box(clock);
        box.Unplug();
        CTestWindow window(box, clock);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QImage shot;
        QTRY_VERIFY((shot = Screen(), !IsBlack(shot.pixel(0, 0))));
        QTest::qWait(200);
        shot = Screen();
        QVERIFY(shot.copy(0, 0, qRound(WINDOW_WIDTH * SCALE), qRound(WINDOW_HEIGHT * SCALE))
                    .save(QStringLiteral(QUARN_SCREENSHOT_DIR "/window-150.png")));

        const QRect bar(
            QPoint(qRound(RECT_PROGRESS.left() * SCALE), qRound(RECT_PROGRESS.top() * SCALE)),
            QPoint(qRound((RECT_PROGRESS.right() + 1) * SCALE) - 1, qRound((RECT_PROGRESS.bottom() + 1) * SCALE) - 1));
        const int middleX = bar.center().x();
        const int middleY = bar.center().y();
        const SEdge left = EdgeFrom(shot, QPoint(bar.left(), middleY), QPoint(1, 0));
        const SEdge top = EdgeFrom(shot, QPoint(middleX, bar.top()), QPoint(0, 1));
        const SEdge right = EdgeFrom(shot, QPoint(bar.right(), middleY), QPoint(-1, 0));
        const SEdge bottom = EdgeFrom(shot, QPoint(middleX, bar.bottom()), QPoint(0, -1));
        const QString seen = QStringLiteral("border %1 %2 %3 %4, frame %5 %6 %7 %8")
                                 .arg(left.border)
                                 .arg(top.border)
                                 .arg(right.border)
                                 .arg(bottom.border)
                                 .arg(left.frame)
                                 .arg(top.frame)
                                 .arg(right.frame)
                                 .arg(bottom.frame);
        // One screen pixel of border on every side.
        for (const SEdge& edge : {left, top, right, bottom})
            QVERIFY2(edge.border == 1, qPrintable(seen));
        // The frame line inside it only on the left and top, equally thick.
        QVERIFY2(left.frame == top.frame && left.frame > 1, qPrintable(seen));
        QVERIFY2(right.frame == 1 && bottom.frame == 1, qPrintable(seen));

        // A full bar with its closing text, for a person to look at.
        window.Progress().SetPos(100);
        window.Progress().SetText(QStringLiteral("Successfully Loaded File"));
        window.Progress().Invalidate();
        const QPoint barEnd(bar.right() - 3, middleY);
        QTRY_VERIFY((shot = Screen(),
                     qBlue(shot.pixel(barEnd)) > qRed(shot.pixel(barEnd)) + 60 || qRed(shot.pixel(barEnd)) > 200));
        QTest::qWait(100);
        QVERIFY(Screen()
                    .copy(0, 0, qRound(WINDOW_WIDTH * SCALE), qRound(WINDOW_HEIGHT * SCALE))
                    .save(QStringLiteral(QUARN_SCREENSHOT_DIR "/window-150-loaded.png")));
    }

    // The bar's gradient: each of its 22 layout rows is one and a half rows
    // of the screen, so each screen row gets its own step of colour - not
    // one layout row two screen rows and the next one.
    void GradientRowsEvenOnTheScreen()
    {
        CRealClock clock;
        CEmulatedBox box(clock);
        box.Unplug();
        CTestWindow window(box, clock);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.Progress().SetPos(100);
        window.Progress().Invalidate();
        const int x = qRound((RECT_PROGRESS.left() + RECT_PROGRESS.width() / 3) * SCALE);
        const int top = qRound(RECT_PROGRESS.top() * SCALE);
        const int bottom = qRound((RECT_PROGRESS.bottom() + 1) * SCALE) - 1;
        // The gradient's rows: from blue at the top to amber at the bottom.
        const auto IsGradient = [](QRgb colour) { return QColor(colour).hsvSaturation() > 40; };
        QImage shot;
        QTRY_VERIFY((shot = Screen(), IsGradient(shot.pixel(x, (top + bottom) / 2))));
        QTest::qWait(100);
        shot = Screen();
        QList<int> runs;
        QRgb last = 0;
        for (int y = top; y <= bottom; ++y) {
            const QRgb colour = shot.pixel(x, y);
            if (!IsGradient(colour))
                continue;
            if (!runs.isEmpty() && colour == last)
                ++runs.last();
            else
                runs << 1;
            last = colour;
        }
        QString seen;
        for (const int run : runs)
            seen += QString::number(run) + QLatin1Char(' ');
        QVERIFY2(runs.size() >= 30, qPrintable(seen));
        for (const int run : runs)
            QVERIFY2(run == 1, qPrintable(seen));
    }
};

QTEST_MAIN(FractionalScaleTest)
#include "FractionalScaleTest.moc"
