// The window's pictures in both resolutions: every picture has a twin of
// exactly double the size that is the same picture drawn again at twice the
// resolution, not an enlarged copy; the window's loader hands out the twin on
// high-density devices, covering the same rectangle of the window.

#include "ui/Artwork.h"

#include <QDir>
#include <QPainter>
#include <QtTest>

#include <algorithm>
#include <cstdlib>

// Outside the namespace, as Qt's resource initialiser requires.
static void InitWindowResources() { Q_INIT_RESOURCE(resources); }

using namespace quarn;

namespace {

constexpr int TWIN_SCALE = 2;

bool IsTwinName(const QString& name) { return name.contains(QLatin1String("@2x.")); }

// The pictures of ordinary screens, as the resources list them.
QStringList OrdinaryPictures()
{
    QStringList names = QDir(QStringLiteral(":/res")).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    names.removeIf(IsTwinName);
    return names;
}

// An image's pixels as a pixmap holds them, for exact comparison; premultiplied
// like the pixmap, so the icon's translucent edge is rounded alike.
QImage Pixels(const QImage& image)
{
    QImage pixels = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    pixels.setDevicePixelRatio(1);
    return pixels;
}

QImage Picture(const QString& name, int scale) { return Pixels(QImage(ArtworkPath(name, scale))); }

int ChannelDifference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

// The mean over all pixels of the largest difference of a channel, 0 to 255.
double MeanDifference(const QImage& a, const QImage& b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            sum += ChannelDifference(a.pixel(x, y), b.pixel(x, y));
    return sum / (a.width() * a.height());
}

// How many pixels of `twin` differ by more than `levels` from both `a` and `b`.
int PixelsUnlikeBoth(const QImage& twin, const QImage& a, const QImage& b, int levels)
{
    int count = 0;
    for (int y = 0; y < twin.height(); ++y)
        for (int x = 0; x < twin.width(); ++x)
            count += ChannelDifference(twin.pixel(x, y), a.pixel(x, y)) > levels
                && ChannelDifference(twin.pixel(x, y), b.pixel(x, y)) > levels;
    return count;
}

} // namespace

class ArtworkTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { InitWindowResources(); }

    void EveryPictureHasATwinOfDoubleSize()
    {
        const QStringList all = QDir(QStringLiteral(":/res")).entryList({QStringLiteral("*.png")}, QDir::Files);
        const QStringList ordinary = OrdinaryPictures();
        QVERIFY(ordinary.contains(QStringLiteral("background.png")));
        QVERIFY(ordinary.contains(QStringLiteral("app_icon.png")));
        QCOMPARE(all.size(), 2 * ordinary.size());
        for (const QString& name : ordinary) {
            const QImage picture = Picture(name, 1);
            const QImage twin = Picture(name, TWIN_SCALE);
            QVERIFY2(!picture.isNull() && !twin.isNull(), qPrintable(name));
            QCOMPARE(twin.size(), picture.size() * TWIN_SCALE);
        }
    }

    void TwinIsTheSamePictureDrawnSharper_data()
    {
        QTest::addColumn<QString>("name");
        for (const QString& name : OrdinaryPictures())
            QTest::newRow(qPrintable(name)) << name;
    }

    // Shrunk back, the twin is the ordinary picture: the same drawing at the
    // same places. Yet it is no enlarged copy: its edges and text fall inside
    // the ordinary picture's pixels, where neither a plain nor a smooth
    // enlargement has them.
    void TwinIsTheSamePictureDrawnSharper()
    {
        QFETCH(QString, name);
        const QImage picture = Picture(name, 1).convertToFormat(QImage::Format_ARGB32);
        const QImage twin = Picture(name, TWIN_SCALE).convertToFormat(QImage::Format_ARGB32);
        const QImage shrunk = twin.scaled(picture.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const double sameDrawing = MeanDifference(shrunk, picture);
        QVERIFY2(sameDrawing < 4.0, qPrintable(QString::number(sameDrawing)));

        // Measured: 2.5 % of the background's pixels, 3 % to 12 % of the
        // smaller pictures'.
        const QImage plain = picture.scaled(twin.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        const QImage smooth = picture.scaled(twin.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const double drawnAnew = double(PixelsUnlikeBoth(twin, plain, smooth, 16)) / (twin.width() * twin.height());
        QVERIFY2(drawnAnew >= 0.01, qPrintable(QString::number(drawnAnew)));
    }

    void LoaderPicksByPixelRatio_data()
    {
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<int>("scale");
        QTest::newRow("100 %") << 1.0 << 1;
        QTest::newRow("125 %") << 1.25 << 2;
        QTest::newRow("150 %") << 1.5 << 2;
        QTest::newRow("200 %") << 2.0 << 2;
        QTest::newRow("300 %") << 3.0 << 2;
    }

    // Whichever picture is handed out, it covers the ordinary picture's
    // rectangle of the window.
    void LoaderPicksByPixelRatio()
    {
        QFETCH(qreal, ratio);
        QFETCH(int, scale);
        for (const QString& name : OrdinaryPictures()) {
            const CArtwork artwork(name);
            const QPixmap& chosen = artwork.For(ratio);
            const QSize logical = Picture(name, 1).size();
            QVERIFY2(chosen.devicePixelRatio() == scale, qPrintable(name));
            QCOMPARE(chosen.deviceIndependentSize(), QSizeF(logical));
            QCOMPARE(artwork.Size(), logical);
            QCOMPARE(Pixels(chosen.toImage()), Picture(name, scale));
        }
    }

    void DrawnAtItsPlaceAndSize_data()
    {
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("100 %") << 1.0;
        QTest::newRow("150 %") << 1.5;
        QTest::newRow("200 %") << 2.0;
    }

    // On a device of any ratio the picture fills its rectangle of the window
    // and nothing beside it; at 1 and 2 it is copied pixel for pixel.
    void DrawnAtItsPlaceAndSize()
    {
        QFETCH(qreal, ratio);
        const CArtwork select(QStringLiteral("select_up.png"));
        const QPoint at(10, 6);
        const QSize surface(100, 40);
        QImage canvas(surface * ratio, QImage::Format_ARGB32_Premultiplied);
        canvas.setDevicePixelRatio(ratio);
        canvas.fill(Qt::magenta);
        {
            QPainter painter(&canvas);
            select.Draw(painter, at);
        }
        // The rectangle in the device's pixels; at 150 % its edges cut
        // through pixels, which may go either way.
        const QRectF device(QPointF(at) * ratio, QSizeF(select.Size()) * ratio);
        const QRectF surelyInside = device.adjusted(1, 1, -1, -1);
        const QRectF surelyOutside = device.adjusted(-1, -1, 1, 1);
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x) {
                const QPointF centre(x + 0.5, y + 0.5);
                const bool painted = canvas.pixel(x, y) != QColor(Qt::magenta).rgba();
                const QString where = QStringLiteral("%1,%2").arg(x).arg(y);
                if (surelyInside.contains(centre))
                    QVERIFY2(painted, qPrintable(where));
                else if (!surelyOutside.contains(centre))
                    QVERIFY2(!painted, qPrintable(where));
            }
        const int scale = qRound(ratio);
        if (scale == ratio)
            QCOMPARE(Pixels(canvas).copy(device.toRect()), Picture(QStringLiteral("select_up.png"), scale));
    }

    void IconHoldsBothResolutions_data()
    {
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<int>("scale");
        QTest::newRow("100 %") << 1.0 << 1;
        QTest::newRow("200 %") << 2.0 << 2;
    }

    void IconHoldsBothResolutions()
    {
        QFETCH(qreal, ratio);
        QFETCH(int, scale);
        const QIcon icon = ArtworkIcon(QStringLiteral("app_icon.png"));
        const QPixmap shown = icon.pixmap(QSize(48, 48), ratio);
        QCOMPARE(shown.devicePixelRatio(), qreal(scale));
        QCOMPARE(Pixels(shown.toImage()), Picture(QStringLiteral("app_icon.png"), scale));
    }
};

QTEST_MAIN(ArtworkTest)
#include "ArtworkTest.moc"
