// The progress bar's pixels: field, frame, gradient rows, the bar's right
// edge from the single-precision percentage, the text, and which calls
// repaint it.

#include "ui/ProcessCtrlEx.h"
#include "PaintCounter.h"

#include <QtTest>

#include <atomic>
#include <climits>
#include <thread>

using namespace quarn;
using namespace quarn::test;

namespace {

// qRgb sets the alpha byte to 255, while AreaPixel clears it. Comparisons therefore mask these
// constants with 0xFFFFFF; without the mask even equal colours would differ.
const QRgb FIELD = qRgb(243, 243, 243);
const QRgb FRAME = qRgb(105, 105, 105);
constexpr int AREA_WIDTH = 398; // drawing area of the 400 x 25 control
constexpr int BAR_ROWS = 22;    // rows 0 to 21; row 22 is never covered

// The colour at (x, y) of the drawing area, which starts inside the border.
QRgb AreaPixel(const QImage& image, int x, int y) { return image.pixel(x + 1, y + 1) & 0xFFFFFF; }

QString Rgb(QRgb colour)
{
    return QStringLiteral("(%1,%2,%3)").arg(qRed(colour)).arg(qGreen(colour)).arg(qBlue(colour));
}

// Green must lead both red and blue by more than 40. The grey field and frame have equal channels,
// and in the sampled gradient rows green stays below red or at zero, so text can be told from what
// lies behind it.
bool IsGreenish(QRgb colour) { return qGreen(colour) > qRed(colour) + 40 && qGreen(colour) > qBlue(colour) + 40; }

} // namespace

// Qt Test runs the private slots, and a slot ending in _data supplies the rows for the test of the
// same name. Prepare sits outside the slots section, so it is not run as a test. The tests build
// their own bars, so no state carries over from one to the next.
class ProcessCtrlExTest : public QObject {
    Q_OBJECT

private:
    // A bar as the main window sets it up: 400 x 25, range 0 to 100, no text.
    static void Prepare(CProcessCtrlEx& bar, int pos, const QString& text = QString())
    {
        bar.resize(400, 25);
        // The range has to come before the position. A new bar has the range 0 to 0 and a position
        // outside the range is ignored, so SetPos(40) called first would leave the bar at 0.
        bar.SetRange(0, 100);
        bar.SetPos(pos);
        // The default null string also replaces the "0%" a new bar starts with, which would
        // otherwise put green pixels into the pixel tests.
        bar.SetText(text);
    }

private slots:
    void ConstructionValues()
    {
        CProcessCtrlEx bar;
        // Starting from -1 shows that GetRange really writes both values, as 0 is the expected
        // result.
        int lower = -1;
        int upper = -1;
        bar.GetRange(lower, upper);
        QCOMPARE(lower, 0);
        QCOMPARE(upper, 0);
        QCOMPARE(bar.GetPos(), 0);
        QCOMPARE(bar.GetText(), QStringLiteral("0%"));
    }

    void PercentIsSinglePrecisionTruncated()
    {
        for (int pos = 0; pos <= 100; ++pos) {
            // In single precision 0.53 and 0.59 lie slightly below their decimal values, so
            // multiplying by 100 and truncating gives 52 and 58. The other whole positions come
            // out unchanged.
            const int expected = (pos == 53) ? 52 : (pos == 59) ? 58 : pos;
            QVERIFY2(ProgressPercent(pos, 0, 100) == expected, qPrintable(QString::number(pos)));
        }
        QCOMPARE(ProgressPercent(5, 0, 10), 50);
        // The percentage is measured from the lower bound: (150 - 100) / (200 - 100) is 50%, not
        // 150 / 200.
        QCOMPARE(ProgressPercent(150, 100, 200), 50);
    }

    void FullBarGradientRows_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QRgb>("colour");
        // The gradient runs vertically, from pure blue in row 0 towards orange at the bottom. In
        // these four samples red and blue add up to 255, for example 232 + 23 in row 20.
        QTest::newRow("lowest row 21") << 21 << qRgb(244, 184, 11);
        QTest::newRow("row 20") << 20 << qRgb(232, 175, 23);
        QTest::newRow("row 11") << 11 << qRgb(128, 96, 127);
        QTest::newRow("top row 0") << 0 << qRgb(0, 0, 255);
    }

    void FullBarGradientRows()
    {
        QFETCH(int, row);
        QFETCH(QRgb, colour);
        CProcessCtrlEx bar;
        Prepare(bar, 100);
        const QImage image = bar.grab().toImage();
        // Across the whole width: at 100 the bar spans all 398 columns except
        // the frame's column 0.
        for (int x : {1, 100, 250, AREA_WIDTH - 1})
            QVERIFY2(AreaPixel(image, x, row) == (colour & 0xFFFFFF),
                     qPrintable(QStringLiteral("x %1: %2").arg(x).arg(Rgb(AreaPixel(image, x, row)))));
    }

    void LastRowIsNeverBar()
    {
        CProcessCtrlEx bar;
        Prepare(bar, 100);
        const QImage image = bar.grab().toImage();
        for (int x : {1, 200, AREA_WIDTH - 1})
            QCOMPARE(AreaPixel(image, x, BAR_ROWS), FIELD & 0xFFFFFF);
    }

    // The edge is the drawn percentage of the 398 columns, rounded down: 1% is 3.98 and gives 3,
    // 99% is 394.02 and gives 394.
    void BarRightEdge_data()
    {
        QTest::addColumn<int>("pos");
        QTest::addColumn<int>("right"); // first column not covered by the bar
        QTest::newRow("1") << 1 << 3;
        QTest::newRow("50") << 50 << 199;
        QTest::newRow("52") << 52 << 206;
        // The truncated percentage sets the width, so 53 ends where 52 does: 398 * 52 / 100 is
        // 206.96, giving 206. A true 53% would end at 210.
        QTest::newRow("53 draws 52") << 53 << 206;
        QTest::newRow("54") << 54 << 214;
        QTest::newRow("58") << 58 << 230;
        QTest::newRow("59 draws 58") << 59 << 230;
        QTest::newRow("60") << 60 << 238;
        QTest::newRow("99") << 99 << 394;
    }

    void BarRightEdge()
    {
        QFETCH(int, pos);
        QFETCH(int, right);
        CProcessCtrlEx bar;
        Prepare(bar, pos);
        const QImage image = bar.grab().toImage();
        const int row = 15;
        // Two neighbouring pixels pin the edge exactly: the last bar column must differ from the
        // field and the next one must equal it. A bar one column too long or too short fails one
        // of the checks.
        QVERIFY2(AreaPixel(image, right - 1, row) != (FIELD & 0xFFFFFF),
                 qPrintable(Rgb(AreaPixel(image, right - 1, row))));
        QCOMPARE(AreaPixel(image, right, row), FIELD & 0xFFFFFF);
    }

    void ZeroDrawsNoBar()
    {
        CProcessCtrlEx bar;
        Prepare(bar, 0);
        const QImage image = bar.grab().toImage();
        // Row and column 0 hold the frame and (1,1) its rounded corner, so the scan starts at 2 in
        // both directions.
        for (int y = 2; y < 23; ++y)
            for (int x = 2; x < AREA_WIDTH; ++x)
                QVERIFY2(AreaPixel(image, x, y) == (FIELD & 0xFFFFFF),
                         qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
    }

    void FrameAlongTopAndLeftWithRoundedCorner()
    {
        CProcessCtrlEx bar;
        Prepare(bar, 0);
        const QImage image = bar.grab().toImage();
        QCOMPARE(AreaPixel(image, 2, 0), FRAME & 0xFFFFFF);
        QCOMPARE(AreaPixel(image, 200, 0), FRAME & 0xFFFFFF);
        // The corner is rounded by one diagonal pixel: the top line is checked from column 2, the
        // left line from row 2, and (1,1) joins them.
        QCOMPARE(AreaPixel(image, 1, 1), FRAME & 0xFFFFFF);
        QCOMPARE(AreaPixel(image, 0, 2), FRAME & 0xFFFFFF);
        QCOMPARE(AreaPixel(image, 0, 22), FRAME & 0xFFFFFF);
        // Inside the corner and along the right and bottom: field, no frame.
        QCOMPARE(AreaPixel(image, 2, 1), FIELD & 0xFFFFFF);
        QCOMPARE(AreaPixel(image, 1, 2), FIELD & 0xFFFFFF);
        QCOMPARE(AreaPixel(image, AREA_WIDTH - 1, 10), FIELD & 0xFFFFFF);
        QCOMPARE(AreaPixel(image, 200, 22), FIELD & 0xFFFFFF);
    }

    void ShapeCutsTheCorners()
    {
        QWidget host;
        host.resize(420, 40);
        CProcessCtrlEx bar(&host);
        Prepare(bar, 0);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // The mask is in the control's own coordinates, border included, so (399,24) is the last
        // pixel of the 400 x 25 control. AreaPixel's coordinates are one less in each direction.
        const QRegion mask = bar.mask();
        QVERIFY(!mask.contains(QPoint(0, 0)));
        QVERIFY(!mask.contains(QPoint(1, 0)));
        QVERIFY(!mask.contains(QPoint(0, 1)));
        QVERIFY(mask.contains(QPoint(2, 0)));
        QVERIFY(mask.contains(QPoint(1, 1)));
        QVERIFY(mask.contains(QPoint(0, 2)));
        QVERIFY(!mask.contains(QPoint(399, 0)));
        QVERIFY(!mask.contains(QPoint(399, 24)));
        QVERIFY(!mask.contains(QPoint(0, 24)));
        QVERIFY(mask.contains(QPoint(200, 12)));
    }

    void TextIsGreenAndCentred()
    {
        CProcessCtrlEx bar;
        Prepare(bar, 0, QStringLiteral("50%"));
        const QImage image = bar.grab().toImage();
        // These start values mean that nothing has been found. The check on right below must pass
        // before the centre is worked out from them.
        int left = INT_MAX;
        int right = -1;
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < AREA_WIDTH; ++x)
                if (IsGreenish(AreaPixel(image, x, y))) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        QVERIFY(right >= 0);
        // Centred on the whole control (400 wide, one pixel left of the area).
        const double centre = (left + right) / 2.0 + 1;
        // The added 1 turns area columns into control columns: text from column 185 to 213 has its
        // middle at 199, which is 200 on the control. Two pixels of slack allow for uneven space
        // around the glyphs.
        QVERIFY2(std::abs(centre - 200.0) <= 2.0, qPrintable(QString::number(centre)));
    }

    void EmptyTextDrawsNoText()
    {
        for (int pos : {0, 37, 100}) {
            CProcessCtrlEx bar;
            Prepare(bar, pos);
            const QImage empty = bar.grab().toImage();
            bar.SetText(QStringLiteral("100%"));
            const QImage withText = bar.grab().toImage();
            // This shows that the text would be visible at this position, so finding no green in
            // the empty picture means something.
            QVERIFY(empty != withText);
            for (int y = 0; y < 23; ++y)
                for (int x = 0; x < AREA_WIDTH; ++x)
                    QVERIFY2(!IsGreenish(AreaPixel(empty, x, y)), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        }
    }

    void PositionOutsideRangeChangesNothing()
    {
        CProcessCtrlEx bar;
        Prepare(bar, 40, QStringLiteral("40%"));
        const QImage before = bar.grab().toImage();
        // Values outside the range are dropped, not clamped: 101 leaves the bar at 40 and does not
        // move it to 100.
        for (int pos : {-1, 101, 1000, INT_MIN, INT_MAX}) {
            bar.SetPos(pos);
            QCOMPARE(bar.GetPos(), 40);
            QCOMPARE(bar.grab().toImage(), before);
        }
    }

    void WhichCallsRepaint()
    {
        QWidget host;
        host.resize(420, 40);
        CProcessCtrlEx bar(&host);
        Prepare(bar, 10);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        CPaintCounter counter;
        bar.installEventFilter(&counter);
        // Paints still pending from showing the window are handled here, before the count is
        // reset, so they are not charged to the first call.
        QCoreApplication::processEvents();
        counter.m_nPaints = 0;

        struct SCall {
            const char* name;
            std::function<void()> call;
            bool paints;
        };
        // The entries run in order on one bar and build on each other. The text "12%" from the
        // first stays unpainted until SetPos(11) paints it, and the second SetPos(11) and the
        // plain Invalidate then find nothing new to show.
        const SCall calls[] = {
            {"SetText alone", [&] { bar.SetText(QStringLiteral("12%")); }, false},
            {"SetPos outside the range", [&] { bar.SetPos(-5); }, false},
            {"SetRange", [&] { bar.SetRange(0, 100); }, false},
            {"SetPos inside the range", [&] { bar.SetPos(11); }, true},
            {"SetPos to the position shown", [&] { bar.SetPos(11); }, false},
            {"Invalidate with nothing changed", [&] { bar.Invalidate(); }, false},
            {"SetText then Invalidate",
             [&] {
                 bar.SetText(QStringLiteral("13%"));
                 bar.Invalidate();
             },
             true},
            {"SetPos to the position shown, then SetText",
             [&] {
                 // Neither call paints by itself in the entries above, but together they must: the
                 // text arrives after SetPos and still has to reach the screen.
                 bar.SetPos(11);
                 bar.SetText(QString());
             },
             true},
        };
        for (const SCall& call : calls) {
            counter.m_nPaints = 0;
            call.call();
            // Several passes leave time for a repaint that arrives through a posted event. A late
            // paint would otherwise be counted for the next entry.
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
            QVERIFY2((counter.m_nPaints > 0) == call.paints, call.name);
        }
    }

    // An update sets position and text after every frame; the bar is painted
    // once per visible change, not once per frame.
    void PaintsFollowVisibleChanges()
    {
        QWidget host;
        host.resize(420, 40);
        CProcessCtrlEx bar(&host);
        Prepare(bar, 0);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        CPaintCounter counter;
        bar.installEventFilter(&counter);
        QCoreApplication::processEvents();
        counter.m_nPaints = 0;

        constexpr int FRAMES = 4000;
        for (int frame = 0; frame < FRAMES; ++frame) {
            // Each percentage lasts 40 frames: frames 0 to 39 give 0, and frame 3999 gives 99.
            // Where the bar looks the same, as at 52 and 53, the text still differs.
            const int percent = frame * 100 / FRAMES;
            bar.SetPos(percent);
            bar.SetText(QStringLiteral("%1%").arg(percent));
            // Events run after both setters, so one paint can show the new position and text
            // together. The upper limit of 105 below leaves room for a few stray paints, far below
            // one per frame.
            QCoreApplication::processEvents();
        }
        // 0% to 99%: a hundred different pictures.
        QVERIFY2(counter.m_nPaints >= 100 && counter.m_nPaints <= 105, qPrintable(QString::number(counter.m_nPaints)));
    }

    void RepaintRequestedFromAnotherThread()
    {
        QWidget host;
        host.resize(420, 40);
        CProcessCtrlEx bar(&host);
        Prepare(bar, 0);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        CPaintCounter counter;
        bar.installEventFilter(&counter);
        QCoreApplication::processEvents();
        counter.m_nPaints = 0;

        // The worker's pattern while an update runs, racing the paints.
        std::atomic<bool> finished{false};
        // The setters and Invalidate are called off the window's thread here, while painting and
        // the counter's plain int stay on the window's thread.
        std::thread worker([&] {
            for (int round = 0; round < 20; ++round)
                for (int pos = 0; pos <= 100; ++pos) {
                    bar.SetPos(pos);
                    bar.SetText(QStringLiteral("%1%").arg(pos));
                }
            bar.SetText(QStringLiteral("Successfully Loaded File"));
            // SetText alone does not ask for a repaint, so the final text needs this call to be
            // shown.
            bar.Invalidate();
            // Set last, so the loop below keeps painting until the worker has made its final call.
            // It is atomic because both threads use it.
            finished = true;
        });
        while (!finished)
            bar.repaint();
        // The worker must be joined before the final values are read and before its std::thread
        // object is destroyed, which would end the program if it were still joinable.
        worker.join();
        QTRY_VERIFY(counter.m_nPaints > 0);
        QCOMPARE(bar.GetPos(), 100);
        QCOMPARE(bar.GetText(), QStringLiteral("Successfully Loaded File"));
        // What a screen reader says follows on the window's thread.
        QTRY_COMPARE(bar.accessibleDescription(), QStringLiteral("Successfully Loaded File"));
    }
};

// Supplies main() with the application object that widgets need. The .moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(ProcessCtrlExTest)
#include "ProcessCtrlExTest.moc"
