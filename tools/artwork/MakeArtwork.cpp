// Draws every picture of the main window: the 600 x 333 background with its
// title strip, logo, artwork and painted labels; the lamps; the MIN, CLOSE and
// SELECT buttons in their normal and pressed states; the application icon.
// Pictures that sit on the background (lamps, buttons) are drawn over the
// background's own pixels at their place, so their corners blend in.
//
// Every picture is drawn twice: for ordinary screens, and once more at twice
// the resolution for high-density ones, saved as "name@2x.png". Both are
// painted in the window's own pixel coordinates; the second canvas has twice
// as many pixels per unit, so its edges and text are drawn sharp, not
// enlarged.
//
//   make_artwork <output folder>
//
// Needs the metric-compatible "Arial" (Liberation Sans) to be installed; runs
// on the offscreen platform, no display needed.

#include "ui/WindowGeometry.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdint>
#include <cstdio>

namespace {

using namespace quarn::geometry;

const QString FONT_FAMILY = QStringLiteral("Liberation Sans");

// Body colours of the dark blue artwork.
const QColor BODY_TOP(22, 56, 116);
const QColor BODY_BOTTOM(9, 28, 68);
const QColor FOOTER(10, 27, 64);
const QColor FOOTER_LINE(58, 104, 178);
constexpr int FOOTER_TOP = 278;

// Deterministic pseudo-random numbers, so the artwork is the same every run.
class CRandom {
public:
    explicit CRandom(std::uint32_t seed)
        : m_nState(seed)
    {
    }
    int Next(int below)
    {
        m_nState = m_nState * 1664525u + 1013904223u;
        return int((m_nState >> 8) % std::uint32_t(below));
    }

private:
    std::uint32_t m_nState;
};

QFont Font(int pixelSize, int weight, bool italic = false)
{
    QFont font(FONT_FAMILY);
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    font.setItalic(italic);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// `text` outlined so that its ink fills exactly the pixel box from
// (left, top) to (right, bottom), both ends included.
QPainterPath FittedText(const QString& text, const QFont& font, int left, int top, int right, int bottom)
{
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF ink = path.boundingRect();
    const QRectF box(left, top, right - left + 1, bottom - top + 1);
    QTransform transform;
    transform.translate(box.left(), box.top());
    transform.scale(box.width() / ink.width(), box.height() / ink.height());
    transform.translate(-ink.left(), -ink.top());
    return transform.map(path);
}

void DrawWhiteLabel(QPainter& painter, const QPainterPath& path)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 110));
    painter.drawPath(path.translated(1, 1));
    painter.setBrush(Qt::white);
    painter.drawPath(path);
}

void DrawLabel(QPainter& painter, const QString& text, int weight, const QRect& ink)
{
    DrawWhiteLabel(painter, FittedText(text, Font(13, weight), ink.left(), ink.top(), ink.right(), ink.bottom()));
}

QPainterPath RoundedBox(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The badge of the logo and of the icon: a rounded blue tile with a white Q
// and an amber spark.
void DrawBadge(QPainter& painter, const QRectF& tile)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = tile.height() * 0.22;
    QLinearGradient face(tile.topLeft(), tile.bottomLeft());
    face.setColorAt(0, QColor(52, 120, 214));
    face.setColorAt(1, QColor(14, 46, 120));
    painter.setPen(QPen(QColor(8, 28, 78), 1));
    painter.setBrush(face);
    painter.drawPath(RoundedBox(tile.adjusted(0.5, 0.5, -0.5, -0.5), radius));
    // A soft highlight on the upper half.
    QLinearGradient gloss(tile.topLeft(), QPointF(tile.left(), tile.center().y()));
    gloss.setColorAt(0, QColor(255, 255, 255, 90));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gloss);
    painter.drawPath(RoundedBox(tile.adjusted(1.5, 1.5, -1.5, -tile.height() / 2), radius - 1));

    const qreal h = tile.height();
    const QRectF letterBox(tile.left() + h * 0.16, tile.top() + h * 0.14, h * 0.72, h * 0.72);
    QPainterPath letter = FittedText(QStringLiteral("Q"), Font(40, QFont::Black, true), int(letterBox.left()),
                                     int(letterBox.top()), int(letterBox.right()), int(letterBox.bottom()));
    painter.setBrush(QColor(0, 0, 0, 90));
    painter.drawPath(letter.translated(0.8, 0.8));
    painter.setBrush(Qt::white);
    painter.drawPath(letter);

    // The spark: a small lightning bolt right of the letter.
    const qreal x = tile.left() + tile.width() - h * 0.62;
    const qreal y = tile.top() + h * 0.12;
    const qreal s = h / 27.0;
    QPolygonF bolt;
    bolt << QPointF(x + 9 * s, y) << QPointF(x + 2 * s, y + 12 * s) << QPointF(x + 7 * s, y + 12 * s)
         << QPointF(x + 4 * s, y + 21 * s) << QPointF(x + 13 * s, y + 8 * s) << QPointF(x + 8 * s, y + 8 * s)
         << QPointF(x + 11 * s, y);
    QLinearGradient amber(QPointF(x, y), QPointF(x, y + 21 * s));
    amber.setColorAt(0, QColor(255, 226, 92));
    amber.setColorAt(1, QColor(244, 150, 12));
    painter.setPen(QPen(QColor(120, 60, 0), 0.8 * s));
    painter.setBrush(amber);
    painter.drawPolygon(bolt);
    painter.restore();
}

void DrawTitleStrip(QImage& image)
{
    QPainter painter(&image);
    painter.fillRect(0, 0, WINDOW_WIDTH, 1, QColor(150, 156, 168));
    painter.fillRect(0, 1, WINDOW_WIDTH, 1, Qt::white);
    // Rows 2 to 29: light blue, darkening downwards.
    for (int row = 2; row <= 29; ++row) {
        const double t = (row - 2) / 27.0;
        const QColor colour(int(226 - 54 * t), int(240 - 34 * t), int(253 - 12 * t));
        painter.fillRect(0, row, WINDOW_WIDTH, 1, colour);
    }
    painter.fillRect(0, 30, WINDOW_WIDTH, 1, QColor(24, 44, 88));
    DrawBadge(painter, QRectF(6, 2, 43, 27));
}

void DrawCircuit(QPainter& painter)
{
    // Faint board traces on the right half, ending in round pads.
    CRandom random(0x51A7u);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int trace = 0; trace < 26; ++trace) {
        QPointF point(300 + random.Next(290), 40 + random.Next(220));
        QPainterPath path(point);
        for (int leg = 0; leg < 3; ++leg) {
            const int length = 14 + random.Next(46);
            switch (random.Next(4)) {
            case 0:
                point += QPointF(length, 0);
                break;
            case 1:
                point += QPointF(0, length);
                break;
            case 2:
                point += QPointF(length * 0.7, length * 0.7);
                break;
            default:
                point += QPointF(length * 0.7, -length * 0.7);
                break;
            }
            path.lineTo(point);
        }
        painter.setPen(QPen(QColor(120, 180, 255, 34), 1.4));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        painter.setPen(QPen(QColor(140, 196, 255, 60), 1.2));
        painter.setBrush(QColor(18, 46, 100));
        painter.drawEllipse(point, 2.6, 2.6);
    }
}

void DrawWordmark(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath brand = FittedText(QStringLiteral("TARNVALE"), Font(48, QFont::Black, true), 300, 62, 560, 100);
    const QPainterPath link = FittedText(QStringLiteral("LINK"), Font(48, QFont::Black, true), 462, 108, 560, 132);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 100));
    painter.drawPath(brand.translated(2, 2));
    painter.drawPath(link.translated(2, 2));
    QLinearGradient silver(QPointF(0, 62), QPointF(0, 100));
    silver.setColorAt(0, QColor(255, 255, 255));
    silver.setColorAt(0.55, QColor(214, 230, 250));
    silver.setColorAt(1, QColor(150, 186, 232));
    painter.setBrush(silver);
    painter.drawPath(brand);
    QLinearGradient amber(QPointF(0, 108), QPointF(0, 132));
    amber.setColorAt(0, QColor(255, 220, 90));
    amber.setColorAt(1, QColor(240, 140, 10));
    painter.setBrush(amber);
    painter.drawPath(link);
    // A swoosh under the name.
    QPainterPath swoosh;
    swoosh.moveTo(300, 118);
    swoosh.cubicTo(340, 104, 400, 104, 452, 118);
    swoosh.cubicTo(400, 110, 344, 110, 300, 118);
    painter.setBrush(QColor(255, 196, 40, 200));
    painter.drawPath(swoosh);

    painter.setBrush(QColor(200, 222, 250, 210));
    painter.drawPath(FittedText(QStringLiteral("ESC & PROGRAMMING BOX FIRMWARE UPDATER"), Font(13, QFont::DemiBold),
                                304, 148, 560, 156));
}

void DrawPanel(QPainter& painter, const QRectF& rect)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(rect.topLeft(), rect.bottomLeft());
    fill.setColorAt(0, QColor(255, 255, 255, 30));
    fill.setColorAt(1, QColor(255, 255, 255, 10));
    painter.setPen(QPen(QColor(150, 190, 255, 70), 1));
    painter.setBrush(fill);
    painter.drawPath(RoundedBox(rect, 6));
}

void DrawVersionBox(QPainter& painter)
{
    // The white box that frames the version text.
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(RECT_VERSION_BOX);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 80));
    painter.drawPath(RoundedBox(box.translated(1, 1), 6));
    painter.setBrush(Qt::white);
    painter.setPen(QPen(QColor(176, 196, 226), 1));
    painter.drawPath(RoundedBox(box.adjusted(0.5, 0.5, -0.5, -0.5), 6));
}

// A blank picture that covers `size` of the window with `scale` x `scale`
// pixels for each of the window's pixels; painters on it draw in the
// window's coordinates.
QImage Canvas(const QSize& size, int scale, QImage::Format format)
{
    QImage image(size * scale, format);
    image.setDevicePixelRatio(scale);
    return image;
}

QImage MakeBackground(int scale)
{
    QImage image = Canvas(QSize(WINDOW_WIDTH, WINDOW_HEIGHT), scale, QImage::Format_RGB888);
    {
        QPainter painter(&image);
        QLinearGradient body(QPointF(0, 31), QPointF(0, FOOTER_TOP));
        body.setColorAt(0, BODY_TOP);
        body.setColorAt(1, BODY_BOTTOM);
        painter.fillRect(0, TITLE_STRIP_HEIGHT, WINDOW_WIDTH, FOOTER_TOP - TITLE_STRIP_HEIGHT, body);
        QRadialGradient glow(QPointF(440, 110), 300);
        glow.setColorAt(0, QColor(70, 140, 240, 110));
        glow.setColorAt(1, QColor(70, 140, 240, 0));
        painter.fillRect(0, TITLE_STRIP_HEIGHT, WINDOW_WIDTH, FOOTER_TOP - TITLE_STRIP_HEIGHT, glow);
        DrawCircuit(painter);
        DrawWordmark(painter);
        DrawPanel(painter, QRectF(8.5, 46.5, 250, 112));
        DrawPanel(painter, QRectF(8.5, 184.5, 583, 86));
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.fillRect(0, FOOTER_TOP, WINDOW_WIDTH, WINDOW_HEIGHT - FOOTER_TOP, FOOTER);
        painter.fillRect(0, FOOTER_TOP, WINDOW_WIDTH, 1, FOOTER_LINE);
        painter.fillRect(0, WINDOW_HEIGHT - 1, WINDOW_WIDTH, 1, QColor(4, 12, 32));
    }
    DrawTitleStrip(image);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        DrawVersionBox(painter);
        DrawLabel(painter, QStringLiteral("REPAIR MODE"), QFont::Bold, INK_REPAIR);
        DrawLabel(painter, QStringLiteral("PROGRAM BOX"), QFont::Bold, INK_PROGRAM_BOX);
        DrawLabel(painter, QStringLiteral("ESC"), QFont::Bold, INK_ESC);
        DrawLabel(painter, QStringLiteral("FIRMWARE"), QFont::Bold, INK_FIRMWARE);
        DrawLabel(painter, QStringLiteral("VERSION"), QFont::Bold, INK_VERSION);
        DrawLabel(painter, QStringLiteral("Program Box Connection"), QFont::DemiBold, INK_BOX_CONNECTION);
        DrawLabel(painter, QStringLiteral("ESC Connection"), QFont::DemiBold, INK_ESC_CONNECTION);
        DrawLabel(painter, QStringLiteral("USB Connection"), QFont::DemiBold, INK_USB_CONNECTION);
    }
    return image;
}

// The background's pixels under the window's rectangle `at`, as the canvas
// of a picture drawn over them.
QImage OverBackground(const QImage& background, const QRect& at)
{
    const int scale = int(background.devicePixelRatio());
    QImage image = background.copy(QRect(at.topLeft() * scale, at.size() * scale));
    image.setDevicePixelRatio(scale);
    return image;
}

QImage MakeLamp(const QImage& background, const QPoint& at, bool on)
{
    QImage image = OverBackground(background, QRect(at, RECT_LED_ESC.size()));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(8, 8);
    if (on) {
        QRadialGradient halo(centre, 8);
        halo.setColorAt(0.6, QColor(60, 255, 60, 120));
        halo.setColorAt(1, QColor(60, 255, 60, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(halo);
        painter.drawEllipse(centre, 8, 8);
    }
    QRadialGradient face(QPointF(6.2, 5.6), 7.5);
    if (on) {
        face.setColorAt(0, QColor(200, 255, 190));
        face.setColorAt(0.45, QColor(52, 214, 52));
        face.setColorAt(1, QColor(0, 112, 10));
    } else {
        face.setColorAt(0, QColor(214, 218, 224));
        face.setColorAt(0.5, QColor(128, 134, 144));
        face.setColorAt(1, QColor(64, 68, 78));
    }
    painter.setPen(QPen(on ? QColor(0, 70, 0) : QColor(24, 26, 32), 1));
    painter.setBrush(face);
    painter.drawEllipse(centre, 6.2, 6.2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, on ? 170 : 130));
    painter.drawEllipse(QRectF(4.6, 3.6, 5.0, 3.0));
    return image;
}

// The face of the small title-strip buttons: light grey, or dark grey while pressed.
void DrawButtonFace(QPainter& painter, const QSize& size, bool pressed)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF rect(0.5, 0.5, size.width() - 1, size.height() - 1);
    QLinearGradient face(rect.topLeft(), rect.bottomLeft());
    if (pressed) {
        face.setColorAt(0, QColor(92, 98, 110));
        face.setColorAt(1, QColor(62, 66, 76));
    } else {
        face.setColorAt(0, QColor(246, 248, 251));
        face.setColorAt(1, QColor(206, 212, 222));
    }
    painter.setPen(QPen(pressed ? QColor(36, 40, 50) : QColor(112, 128, 156), 1));
    painter.setBrush(face);
    painter.drawPath(RoundedBox(rect, 3.5));
}

QImage MakeMinButton(const QImage& background, bool pressed)
{
    const QRect at = RECT_MIN;
    QImage image = OverBackground(background, at);
    QPainter painter(&image);
    DrawButtonFace(painter, at.size(), pressed);
    const QRectF bar(7.5, 12.5, 11, 3);
    painter.setPen(QPen(pressed ? QColor(20, 22, 28) : QColor(88, 100, 124), 1));
    painter.setBrush(QColor(255, 255, 255));
    painter.drawRect(bar);
    return image;
}

QImage MakeCloseButton(const QImage& background, bool pressed)
{
    const QRect at = RECT_CLOSE;
    QImage image = OverBackground(background, at);
    QPainter painter(&image);
    DrawButtonFace(painter, at.size(), pressed);
    QPainterPath cross;
    const QPointF centre(19, 10.5);
    cross.moveTo(centre + QPointF(-5, -5));
    cross.lineTo(centre + QPointF(5, 5));
    cross.moveTo(centre + QPointF(5, -5));
    cross.lineTo(centre + QPointF(-5, 5));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(pressed ? QColor(20, 22, 28) : QColor(88, 100, 124), 4.2, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(cross);
    painter.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(cross);
    return image;
}

QImage MakeSelectButton(const QImage& background, bool pressed)
{
    const QRect at = RECT_SELECT;
    QImage image = OverBackground(background, at);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF rect(0.5, 0.5, at.width() - 1, at.height() - 1);
    QLinearGradient face(rect.topLeft(), rect.bottomLeft());
    if (pressed) {
        face.setColorAt(0, QColor(30, 72, 156));
        face.setColorAt(1, QColor(12, 38, 98));
    } else {
        face.setColorAt(0, QColor(226, 242, 255));
        face.setColorAt(0.5, QColor(184, 218, 252));
        face.setColorAt(1, QColor(140, 190, 244));
    }
    painter.setPen(QPen(pressed ? QColor(6, 20, 60) : QColor(36, 76, 150), 1));
    painter.setBrush(face);
    painter.drawPath(RoundedBox(rect, 4.5));
    const QPainterPath word = FittedText(QStringLiteral("SELECT"), Font(13, QFont::Bold), 12, 8, 52, 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(pressed ? QColor(Qt::white) : QColor(Qt::black));
    painter.drawPath(word);
    return image;
}

QImage MakeIcon(int size, int scale)
{
    QImage image = Canvas(QSize(size, size), scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    DrawBadge(painter, QRectF(0, size * 0.12, size, size * 0.76));
    return image;
}

bool Save(const QImage& image, const QDir& folder, const QString& name)
{
    const QString path = folder.filePath(name);
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "make_artwork: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// Every picture at one scale: "name.png" at 1, "name@2x.png" at 2, as Qt
// names them.
bool SaveAll(const QDir& folder, int scale)
{
    const QString suffix = scale == 1 ? QStringLiteral(".png") : QStringLiteral("@%1x.png").arg(scale);
    const auto save
        = [&](const QImage& image, const char* name) { return Save(image, folder, QLatin1String(name) + suffix); };
    const QImage background = MakeBackground(scale);
    // All three lamps sit on the footer's flat colour, so one pair serves them all.
    const QPoint lampPlace = RECT_LED_ESC.topLeft();
    return save(background, "background") && save(MakeLamp(background, lampPlace, false), "led_off")
        && save(MakeLamp(background, lampPlace, true), "led_on") && save(MakeMinButton(background, false), "min_up")
        && save(MakeMinButton(background, true), "min_down") && save(MakeCloseButton(background, false), "close_up")
        && save(MakeCloseButton(background, true), "close_down")
        && save(MakeSelectButton(background, false), "select_up")
        && save(MakeSelectButton(background, true), "select_down") && save(MakeIcon(48, scale), "app_icon");
}

// The menu's icon at the sizes a desktop's icon theme asks for besides 48
// pixels (app_icon.png): "app_icon_64.png" and so on.
bool SaveThemeIcons(const QDir& folder)
{
    for (const int size : {64, 128, 256})
        if (!Save(MakeIcon(size, 1), folder, QStringLiteral("app_icon_%1.png").arg(size)))
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_artwork <output folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.exists() && !QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "make_artwork: cannot create %s\n", argv[1]);
        return 1;
    }
    return SaveAll(folder, 1) && SaveAll(folder, 2) && SaveThemeIcons(folder) ? 0 : 1;
}
